/*
 * Exits 0 only when mSleep(1) returns true, after constructing a supervisor.
 */
#include <Wardkeeper.h>

int main() {
    NsWardkeeper::Wardkeeper keeper("consumer");
    return NsWardkeeper::Wardkeeper::mSleep(1) ? 0 : 1;
}
