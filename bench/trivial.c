/* The program the launch benchmark starts: nothing to load, nothing to do. */
int main(void) {
    return 0;
}
