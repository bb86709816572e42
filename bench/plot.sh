#!/usr/bin/env bash
# Turns the CSV files of wardkeep_bench into one SVG chart per scenario.
#   bench/plot.sh RESULTS_DIR [OUT_DIR]     (OUT_DIR: docs/benchmarks)
# PLOT_FORMAT=png makes PNG files instead. Needs gnuplot (Debian:
# gnuplot-nox) and awk.
set -euo pipefail

in=${1:?usage: bench/plot.sh RESULTS_DIR [OUT_DIR]}
out=${2:-docs/benchmarks}
format=${PLOT_FORMAT:-svg}
case "$format" in
  svg) terminal="svg size 960,540 dynamic font 'sans,12' background '#ffffff'" ;;
  png) terminal="pngcairo size 960,540 font 'sans,10' background '#ffffff'" ;;
  *) echo "plot.sh: PLOT_FORMAT is svg or png" >&2; exit 2 ;;
esac
command -v gnuplot >/dev/null || { echo "plot.sh: gnuplot is missing (apt-get install gnuplot-nox)" >&2; exit 1; }
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# pivot FILE METRIC MODE: a tab-separated table, one line per row (method or
# step) in the order of the CSV, and for each series three columns: the bar
# and the two ends of its error bar. The first line names the series.
#   MODE band: median with p10..p90
#   MODE tail: two bars per series, the median and the p99 (no error bars)
# METRIC matches the start of the metric column; with several metrics the
# row names get the metric's remainder as a prefix.
pivot() {
  awk -v want="$2" -v mode="$3" '
    function split_csv(line, f,    n, i, c, quoted, cur) {
      n = 0; cur = ""; quoted = 0
      for (i = 1; i <= length(line); i++) {
        c = substr(line, i, 1)
        if (quoted) {
          if (c == "\"") {
            if (substr(line, i + 1, 1) == "\"") { cur = cur "\""; i++ } else quoted = 0
          } else cur = cur c
        } else if (c == "\"") quoted = 1
        else if (c == ",") { f[++n] = cur; cur = "" }
        else cur = cur c
      }
      f[++n] = cur
      return n
    }
    NR == 1 { next }
    {
      split_csv($0, f)
      if (index(f[2], want) != 1) next
      rest = substr(f[2], length(want) + 1); sub(/^[ ,]+/, "", rest); sub(/ profiles$/, "", rest)
      row = rest == "" ? f[3] : rest ": " f[3]
      if (!(row in seen)) { seen[row] = 1; rows[++nrows] = row }
      if (mode == "tail") {
        add(f[4] " median", row, f[7], f[7], f[7])
        add(f[4] " p99", row, f[10], f[10], f[10])
      } else add(f[4], row, f[7], f[8], f[9])
    }
    function add(s, row, v, lo, hi) {
      if (!(s in sseen)) { sseen[s] = 1; series[++nseries] = s }
      val[s, row] = v "\t" lo "\t" hi
    }
    END {
      line = "#"
      for (j = 1; j <= nseries; j++) line = line "\t" series[j]
      print line
      for (i = 1; i <= nrows; i++) {
        line = "\"" rows[i] "\""
        for (j = 1; j <= nseries; j++) {
          k = series[j] SUBSEP rows[i]
          line = line "\t" (k in val ? val[k] : "NaN\tNaN\tNaN")
        }
        print line
      }
    }' "$1"
}

# chart NAME METRIC MODE TITLE YLABEL [logscale]
chart() {
  local name=$1 metric=$2 mode=$3 title=$4 ylabel=$5 scale=${6:-}
  local csv="$in/$name.csv"
  [ -f "$csv" ] || { echo "plot.sh: no $csv, skipped"; return 0; }
  pivot "$csv" "$metric" "$mode" > "$tmp/$name.dat"
  local header
  header=$(head -n 1 "$tmp/$name.dat")
  IFS=$'\t' read -r -a names <<< "${header#\#	}"
  local plot="" column=2
  for series in "${names[@]}"; do
    [ -n "$plot" ] && plot+=", "
    if [ "$column" -eq 2 ]; then
      plot+="'$tmp/$name.dat' using $column:$((column + 1)):$((column + 2)):xtic(1) title '$series'"
    else
      plot+="'' using $column:$((column + 1)):$((column + 2)) title '$series'"
    fi
    column=$((column + 3))
  done
  {
    echo "set terminal $terminal"
    echo "set output '$out/$name.$format'"
    echo "set termoption noenhanced"
    echo "set datafile separator '\t'"
    echo "set datafile missing 'NaN'"
    echo "set title \"$title\""
    echo "set ylabel \"$ylabel\""
    echo "set style data histogram"
    echo "set style histogram errorbars gap 2 lw 1"
    echo "set style fill solid 0.8 border -1"
    echo "set boxwidth 0.9"
    echo "set key top left"
    echo "set grid ytics"
    echo "set xtics rotate by -25 scale 0"
    echo "set bmargin 7"
    echo "set rmargin 12"
    echo "set yrange [0:*]"
    if [ "$scale" = log ]; then
      echo "set logscale y"
      echo "set yrange [*:*]"
    fi
    echo "plot $plot"
  } > "$tmp/$name.gp"
  gnuplot "$tmp/$name.gp"
  echo "wrote $out/$name.$format"
}

chart s1_round_trip "round trip" band \
  "1. Launch-to-status round trip (median, p10-p90)" "microseconds"
chart s2_descriptors "round trip" band \
  "2. Round trip with 4,000 extra descriptors in the caller (median, p10-p90)" "microseconds"
chart s3_large_heap "round trip" band \
  "3. Round trip with 1 GiB of touched heap in the caller (median, p10-p90; log scale)" \
  "microseconds" log
chart s4_exit_latency "latency" band \
  "4. Exit-notification latency, child's last stamp to status known (median, p10-p90)" \
  "microseconds"
chart s5_concurrency "launches per second" band \
  "5. Launch throughput with 1,000 children alive at once (median, p10-p90)" "launches per second"
chart s6_kill_accuracy "lateness" tail \
  "6. Kill accuracy: lateness of each step against its schedule (median and p99)" "milliseconds"
chart s7_suppressed_log "per message" band \
  "7. A suppressed log message against the bare gate (median, p10-p90)" "nanoseconds per message"
chart s8_tool_cost "wall" band \
  "8. One run of a tool, TOOL 5 true, from spawn to reaped (median, p10-p90)" "microseconds"
chart s9_live_children "launch" band \
  "9. One launch with 0, 1,000 and 5,000 live children, each with its reaper (median, p10-p90)" \
  "microseconds"
