# Draws bench/transfer.csv, the run's line and then one line per pair, as the
# ratio product / baseline per message size (median of the pairs, bars from
# the lower to the upper quartile) for each placement and clock, with the
# aims: the pairs whose trace went to /dev/null.
#   gnuplot -e "csv='transfer.csv'; out='transfer.png'" bench/transfer.gp
set datafile separator ","
# $s: a line per placement and size: placement, bytes, then the median and
# the quartiles of the ratio of wall times, then those of CPU times. The CSV's
# columns: placement, trace, bytes, pair, first, the product's and the
# baseline's wall, then CPU, times; its first two lines are the run's and the
# header.
spread = 'sprintf(" %g %g %g", STATS_median, STATS_lo_quartile, STATS_up_quartile)'
set print $s
do for [p in "pinned scheduler"] {
    do for [b in "0 16 128 512 2048"] {
        is_pair(p, b) = strcol(1) eq p && strcol(2) eq "devnull" && $3 == b + 0
        on(v) = is_pair(p, b) ? v : NaN
        stats csv skip 2 using (is_pair(p, b)) nooutput
        if (STATS_sum > 0) {
            stats csv skip 2 using (on($6 / $7)) nooutput
            line = p . " " . b . @spread
            stats csv skip 2 using (on($8 / $9)) nooutput
            print line . @spread
        }
    }
}
unset print
set datafile separator whitespace

set terminal pngcairo size 960,560 font "sans,10"
set output out
set title "sigwire against the baseline pair, run in turn on the same message (A B, B A, ...), trace to /dev/null"
set bmargin 7
pos(b) = b == 0 ? 0 : b == 16 ? 1 : b == 128 ? 2 : b == 512 ? 3 : 4
set xtics ("0" 0, "16" 1, "128" 2, "512" 3, "2048" 4)
set xrange [-0.5:4.5]
set yrange [* < 0.9 : 1.12 < *]
set grid ytics
set key at screen 0.5,0.06 center center horizontal maxrows 2 width 2
set xlabel "message bytes"
set ylabel "product time / baseline time (median, quartiles)"
set arrow 1 from -0.5,1 to 4.5,1 nohead lw 1 lc rgb "#999999"
set samples 1000
is(mode, v) = strcol(1) eq mode ? v : NaN
# The aims, a step: 1.10 over the 0-byte column, 1.05 over the others.
aim(x) = abs(x) < 0.45 ? 1.10 : x > 0.55 ? 1.05 : NaN
plot $s using (pos($2) - 0.18):(is("pinned", $3)):4:5 with yerrorbars pt 7 ps 1.2 lw 1.5 lc rgb "#1f4e99" title "wall, pinned to two CPUs", \
     $s using (pos($2) - 0.06):(is("pinned", $6)):7:8 with yerrorbars pt 5 ps 1.1 lw 1.5 lc rgb "#6fa0dc" title "CPU, pinned to two CPUs", \
     $s using (pos($2) + 0.06):(is("scheduler", $3)):4:5 with yerrorbars pt 9 ps 1.3 lw 1.5 lc rgb "#b35806" title "wall, left to the scheduler", \
     $s using (pos($2) + 0.18):(is("scheduler", $6)):7:8 with yerrorbars pt 11 ps 1.3 lw 1.5 lc rgb "#f1a340" title "CPU, left to the scheduler", \
     "+" using 1:(aim($1)) with lines dt 2 lw 2 lc rgb "#444444" title "aims"
