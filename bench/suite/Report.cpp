/*
 * Turns timing samples into percentiles, holds the results as rows, and writes them out as a table
 * and as CSV. A scenario summarises its samples and adds the rows, then has ratios set against a
 * baseline row, and prints or saves last; ratios reach only rows already added, so that order
 * matters. Raw samples go to a CSV file of their own as they arrive. Rows without samples are
 * still shown, with their values left blank.
 */
#include "Report.h"

#include <algorithm>
#include <cmath>

namespace wkbench {

namespace {

// Needs a sorted, non-empty list. With 5 samples, 0.10 gives ceil(0.5) = 1 and so index 0, while
// 0.90 gives ceil(4.5) = 5 and so index 4. With few samples p99 is simply the maximum.
double rank(const std::vector<double>& sorted, double fraction) {
    const size_t n = sorted.size();
    size_t index = static_cast<size_t>(std::ceil(fraction * static_cast<double>(n)));
    index = index == 0 ? 0 : index - 1;
    return sorted[std::min(index, n - 1)];
}

// A CSV field: quoted when it holds a comma or a quote.
std::string field(const std::string& text) {
    if (text.find_first_of(",\"") == std::string::npos) {
        return text;
    }
    std::string quoted = "\"";
    for (char c : text) {
        quoted += c;
        // A quote inside a quoted field is written twice, so 5" comes out as "5""".
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

}  // namespace

// Sorts its own copy, so the caller's order is kept. {1, 2, 4, 10} gives (2 + 4) / 2 = 3. Empty
// input gives 0, which compareWith() does not accept as a baseline.
double medianOf(std::vector<double> samples) {
    if (samples.empty()) {
        return 0;
    }
    std::sort(samples.begin(), samples.end());
    const size_t n = samples.size();
    return n % 2 == 1 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
}

Summary summarise(std::vector<double> samples) {
    Summary s;
    if (samples.empty()) {
        return s;
    }
    std::sort(samples.begin(), samples.end());
    s.n = samples.size();
    s.min = samples.front();
    s.max = samples.back();
    s.p10 = rank(samples, 0.10);
    s.median = medianOf(samples);
    s.p90 = rank(samples, 0.90);
    s.p99 = rank(samples, 0.99);
    return s;
}

Report::Report(std::string file, std::string title)
    : mFile(std::move(file)), mTitle(std::move(title)) {}

void Report::add(Row row) {
    mRows.push_back(std::move(row));
}

void Report::compareWith(const std::string& metric, const std::string& baseline) {
    for (Row& row : mRows) {
        if (row.metric != metric) {
            continue;
        }
        // A baseline that is missing from this series, or has a median of 0, leaves the row as it
        // was. A median of 30 against 20 gives 1.5, and the baseline row itself gets 1.
        const Row* base = find(metric, baseline, row.series);
        if (base != nullptr && base->stats.median != 0) {
            row.baseline = baseline;
            row.ratio = row.stats.median / base->stats.median;
        }
    }
}

// The first match wins. The pointer goes into mRows, so a later add() may invalidate it.
const Row* Report::find(const std::string& metric, const std::string& row,
                        const std::string& series) const {
    for (const Row& candidate : mRows) {
        if (candidate.metric == metric && candidate.row == row && candidate.series == series) {
            return &candidate;
        }
    }
    return nullptr;
}

void Report::print(FILE* out) const {
    fprintf(out, "\n== %s\n", mTitle.c_str());
    std::string metric;
    for (const Row& row : mRows) {
        // A header is printed when the metric differs from the row before, so rows of one metric
        // need to be added together to share one.
        if (row.metric != metric) {
            metric = row.metric;
            fprintf(out, "  %-26s %-22s %10s %10s %10s %10s %6s  %s\n", metric.c_str(), "",
                    "median", "p10", "p90", "p99", "n", "ratio");
        }
        char ratio[64] = "";
        if (!row.baseline.empty()) {
            snprintf(ratio, sizeof(ratio), "%.3fx %s", row.ratio, row.baseline.c_str());
        }
        // Small values (nanoseconds, ratios) get more digits.
        const int digits = row.stats.median < 10 ? 3 : 1;
        // Derived rows may have n at 0 as well, so they are excluded here; otherwise their value
        // would be shown as "-".
        if (row.stats.n == 0 && !row.derived) {
            fprintf(out, "  %-26s %-22s %10s %10s %10s %10s %6s  %s\n", row.row.c_str(),
                    row.series.c_str(), "-", "", "", "", "0", row.note.c_str());
            continue;
        }
        if (row.derived) {
            fprintf(out, "  %-26s %-22s %10.*f %10s %10s %10s %6s  %s%s%s\n", row.row.c_str(),
                    row.series.c_str(), digits, row.stats.median, "", "", "", "", ratio,
                    row.note.empty() ? "" : "  ", row.note.c_str());
            continue;
        }
        fprintf(out, "  %-26s %-22s %10.*f %10.*f %10.*f %10.*f %6zu  %s%s%s\n", row.row.c_str(),
                row.series.c_str(), digits, row.stats.median, digits, row.stats.p10, digits,
                row.stats.p90, digits, row.stats.p99, row.stats.n, ratio,
                row.note.empty() ? "" : "  ", row.note.c_str());
    }
    fflush(out);
}

bool Report::writeCsv(const std::string& dir) const {
    const std::string path = dir + "/" + mFile + ".csv";
    FILE* out = fopen(path.c_str(), "we");
    if (out == nullptr) {
        return false;
    }
    fprintf(out,
            "scenario,metric,row,series,unit,n,median,p10,p90,p99,min,max,baseline,ratio,note\n");
    for (const Row& row : mRows) {
        fprintf(out, "%s,%s,%s,%s,%s,", field(mFile).c_str(), field(row.metric).c_str(),
                field(row.row).c_str(), field(row.series).c_str(), field(row.unit).c_str());
        // Each branch writes all seven fields from n to max, blank ones included, so that
        // baseline, ratio and note stay in their columns.
        if (row.stats.n == 0 && !row.derived) {
            fprintf(out, "0,,,,,,,");
        } else if (row.derived) {
            fprintf(out, ",%.4f,,,,,,", row.stats.median);
        } else {
            fprintf(out, "%zu,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,", row.stats.n, row.stats.median,
                    row.stats.p10, row.stats.p90, row.stats.p99, row.stats.min, row.stats.max);
        }
        fprintf(out, "%s,%.4f,%s\n", field(row.baseline).c_str(), row.ratio,
                field(row.note).c_str());
    }
    // Buffered output may be written only at fclose, so its result counts too.
    return fclose(out) == 0;
}

RawCsv::~RawCsv() {
    if (mFile != nullptr) {
        fclose(mFile);
    }
}

bool RawCsv::open(const std::string& dir, const std::string& file) {
    // The "e" sets close-on-exec, so a program executed while the file is open does not inherit
    // it. If opening fails, add() drops the samples silently.
    mFile = fopen((dir + "/" + file + "_raw.csv").c_str(), "we");
    if (mFile != nullptr) {
        fprintf(mFile, "metric,row,series,round,value\n");
    }
    return mFile != nullptr;
}

void RawCsv::add(const std::string& metric, const std::string& row, const std::string& series,
                 int round, double value) {
    if (mFile != nullptr) {
        fprintf(mFile, "%s,%s,%s,%d,%.4f\n", field(metric).c_str(), field(row).c_str(),
                field(series).c_str(), round, value);
    }
}

std::string loadAverage() {
    FILE* in = fopen("/proc/loadavg", "re");
    if (in == nullptr) {
        return "?";
    }
    char text[128] = "";
    if (fgets(text, sizeof(text), in) == nullptr) {
        text[0] = '\0';
    }
    fclose(in);
    std::string load(text);
    // The first three fields: 1, 5 and 15 minutes.
    size_t end = 0;
    // For "0.52 0.58 0.59 1/389 4242" the spaces are found at 4, 9 and 14, and the first 14
    // characters are returned. The + 1 steps past the space found before.
    for (int i = 0; i < 3 && end != std::string::npos; ++i) {
        end = load.find(' ', end + (i == 0 ? 0 : 1));
    }
    return load.substr(0, end);
}

}  // namespace wkbench
