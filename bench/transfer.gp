# Draws bench/transfer.csv: left, the ratio product / baseline per message
# size (median of the pairs, bars from the lower to the upper quartile) for
# each placement and clock, with the aims; right, the time per message.
#   gnuplot -e "csv='transfer.csv'; out='transfer.png'" bench/transfer.gp
set terminal pngcairo size 1280,560 font "sans,10"
set output out
set datafile separator ","
set multiplot title "sigwire against the baseline pair, run alternately on the same message"
set tmargin at screen 0.88
set bmargin at screen 0.24
on(mode, v) = strcol(1) eq mode ? v : NaN

# Left: the sizes side by side, evenly spaced; each series a little apart.
set lmargin at screen 0.07
set rmargin at screen 0.60
pos(b) = b == 0 ? 0 : b == 16 ? 1 : b == 128 ? 2 : b == 512 ? 3 : 4
set xtics ("0" 0, "16" 1, "128" 2, "512" 3, "2048" 4)
set xrange [-0.5:4.5]
set yrange [* < 0.9 : 1.12 < *]
set grid ytics
set key at screen 0.335,0.07 center center vertical maxrows 2 width 2
set xlabel "message bytes"
set ylabel "product time / baseline time (median, quartiles)"
set title "Ratio per message size"
set arrow 1 from -0.5,1 to 4.5,1 nohead lw 1 lc rgb "#999999"
set samples 1000
# The aims, a step: 1.10 over the 0-byte column, 1.05 over the others.
aim(x) = abs(x) < 0.45 ? 1.10 : x > 0.55 ? 1.05 : NaN
plot csv skip 1 using (pos($2) - 0.18):(on("pinned", $6)):7:8 with yerrorbars pt 7 ps 1.2 lw 1.5 lc rgb "#1f4e99" title "wall, pinned to two CPUs", \
     csv skip 1 using (pos($2) - 0.06):(on("pinned", $11)):12:13 with yerrorbars pt 5 ps 1.1 lw 1.5 lc rgb "#6fa0dc" title "CPU, pinned to two CPUs", \
     csv skip 1 using (pos($2) + 0.06):(on("scheduler", $6)):7:8 with yerrorbars pt 9 ps 1.3 lw 1.5 lc rgb "#b35806" title "wall, left to the scheduler", \
     csv skip 1 using (pos($2) + 0.18):(on("scheduler", $11)):12:13 with yerrorbars pt 11 ps 1.3 lw 1.5 lc rgb "#f1a340" title "CPU, left to the scheduler", \
     "+" using 1:(aim($1)) with lines dt 2 lw 2 lc rgb "#444444" title "aims"

# Right: time per message, log-log, which has no place for 0 bytes.
unset arrow
set lmargin at screen 0.70
set rmargin at screen 0.97
set title "Time per message, pinned (16 bytes and up)"
set logscale xy
set xtics auto
set format x "%g"
set format y "%g"
set xrange [10:3300]
set yrange [*:*]
set grid xtics ytics
set key at screen 0.835,0.07 center center horizontal
set ylabel "wall time per message, ms (median)"
big(v) = $2 >= 16 ? v : NaN
plot csv skip 1 using 2:(on("pinned", big($4 * 1e3))) with linespoints pt 7 lw 1.5 lc rgb "#1f4e99" title "product", \
     csv skip 1 using 2:(on("pinned", big($5 * 1e3))) with linespoints pt 6 dt 2 lw 1.5 lc rgb "#444444" title "baseline"
unset multiplot
