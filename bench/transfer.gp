# Draws the A/B transfer figures: time per message against message size,
# product and baseline, pinned and left to the scheduler, log-log.
#   gnuplot -e "csv='transfer.csv'; out='transfer.png'" bench/transfer.gp
set terminal png size 760,480
set output out
set datafile separator ","
set key top left
set logscale xy
set grid
set format x "%g"
set format y "%g"
set xlabel "bytes sent, the zero byte included (message bytes + 1)"
set ylabel "wall time per message, ms (median of the pairs)"
set title "sigwire against the baseline pair, A B A B on the same message"
set xrange [0.7:3000]
plot csv using ($2+1):(strcol(1) eq "pinned" ? $4*1e3 : NaN) skip 1 with linespoints pt 7 lc rgb "#c0392b" title "product, pinned", \
     csv using ($2+1):(strcol(1) eq "pinned" ? $5*1e3 : NaN) skip 1 with linespoints pt 6 dt 2 lc rgb "#2c3e50" title "baseline, pinned", \
     csv using ($2+1):(strcol(1) eq "scheduler" ? $4*1e3 : NaN) skip 1 with linespoints pt 5 lc rgb "#e67e22" title "product, scheduler", \
     csv using ($2+1):(strcol(1) eq "scheduler" ? $5*1e3 : NaN) skip 1 with linespoints pt 4 dt 2 lc rgb "#2980b9" title "baseline, scheduler"
