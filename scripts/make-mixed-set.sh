#!/bin/sh
# A 40-image list of mixed JPEG and PNG sources for estimate and run checks: the 24 photos of
# the benchmark corpus, 13 PNG wallpapers (flat art and gradients), two photos saved as PNG and
# one JPEG damaged inside, so that one image fails. Needs the desktop-backgrounds packages the corpus
# list names, and vips.
# usage: scripts/make-mixed-set.sh DIR [CORPUS_LIST]
set -eu
dir=${1:?usage: make-mixed-set.sh DIR [CORPUS_LIST]}
list=${2:-$(dirname "$0")/../../shared/bench-peers/corpus-list.txt}
mkdir -p "$dir"
while IFS= read -r photo; do
    [ -n "$photo" ] && cp "$photo" "$dir/"
done < "$list"
for png in calla.png city.png fluent-color.png focal-ubuntukylin.png goldfish.png \
    mate/abstract/Flow.png mate/abstract/Gulp.png mate/abstract/Silk.png mate/abstract/Waves.png \
    mate/desktop/Float-into-MATE.png mate/desktop/MATE-Stripes-Dark.png mate/desktop/Stripes.png \
    mate/desktop/Ubuntu-Mate-Cold-no-logo.png; do
    cp "/usr/share/backgrounds/$png" "$dir/"
done
vips copy /usr/share/backgrounds/mate/nature/LadyBird.jpg "$dir/LadyBird-photo.png"
vips copy /usr/share/backgrounds/mate/nature/Dune.jpg "$dir/Dune-photo.png"
# Whole in its header and its end, damaged in its scan data: listed, then failed by the run.
cp /usr/share/backgrounds/mate/nature/Storm.jpg "$dir/Storm-damaged.jpg"
head -c 3000 /dev/zero | tr '\0' 'U' |
    dd of="$dir/Storm-damaged.jpg" bs=1 seek=300000 conv=notrunc status=none
ls "$dir" | wc -l
