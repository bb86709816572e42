// Summaries of samples, the printed tables and the CSV files of the suite.
#ifndef WARDKEEP_BENCH_SUITE_REPORT_H
#define WARDKEEP_BENCH_SUITE_REPORT_H

#include <stdio.h>

#include <string>
#include <vector>

namespace wkbench {

struct Summary {
    size_t n = 0;
    double min = 0;
    double p10 = 0;
    double median = 0;
    double p90 = 0;
    double p99 = 0;
    double max = 0;
};

// Nearest-rank percentiles; the median averages the two middle values.
Summary summarise(std::vector<double> samples);
double medianOf(std::vector<double> samples);

// One line of a scenario's table and CSV.
struct Row {
    std::string metric;  // what was measured
    std::string row;     // the method (or step)
    std::string series;  // the variant (program, descriptors, threads, ...)
    std::string unit;
    Summary stats;
    std::string baseline;  // the row it is compared with, empty for none
    double ratio = 0;      // median / the baseline's median
    std::string note;
    bool derived = false;  // computed from other rows: only the median means anything
};

// One scenario's rows: printed as a table, written as <dir>/<file>.csv.
class Report {
  public:
    Report(std::string file, std::string title);
    void add(Row row);
    // Sets each row's ratio against the row named `baseline` of the same
    // metric and series.
    void compareWith(const std::string& metric, const std::string& baseline);
    const Row* find(const std::string& metric, const std::string& row,
                    const std::string& series) const;
    void print(FILE* out) const;
    bool writeCsv(const std::string& dir) const;
    const std::string& title() const { return mTitle; }
    const std::string& file() const { return mFile; }
    const std::vector<Row>& rows() const { return mRows; }

  private:
    std::string mFile;
    std::string mTitle;
    std::vector<Row> mRows;
};

// Raw samples, one per line, for anyone who wants more than the summaries.
class RawCsv {
  public:
    RawCsv() = default;
    ~RawCsv();
    RawCsv(const RawCsv&) = delete;
    RawCsv& operator=(const RawCsv&) = delete;
    bool open(const std::string& dir, const std::string& file);
    void add(const std::string& metric, const std::string& row, const std::string& series,
             int round, double value);

  private:
    FILE* mFile = nullptr;
};

// What the launch scenarios need from /proc: the load, for the record.
std::string loadAverage();

}  // namespace wkbench

#endif  // WARDKEEP_BENCH_SUITE_REPORT_H
