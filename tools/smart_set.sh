#!/usr/bin/env bash
# Makes the evaluation set of new shows in DIR: photographs that Debian
# packages ship (opencv-doc installed; scikit-image's data, MATE's and
# Plasma's backgrounds unpacked from their packages with apt-get download,
# never installed) and panoramas, tall pictures and groups cut or stitched
# from them. tools/smart_set_faces.txt holds the faces marked by hand in
# these very pictures, so the cuts below must not change.
#   tools/smart_set.sh DIR
set -euo pipefail
out=${1:?usage: smart_set.sh DIR}
mkdir -p "$out/debs" "$out/pictures"
cd "$out/debs"
for p in python3-skimage mate-backgrounds plasma-workspace-wallpapers; do
  ls ${p}_*.deb >/dev/null 2>&1 || apt-get download "$p" >/dev/null 2>&1
done
[ -d x ] || for d in *.deb; do dpkg -x "$d" x; done
sk=x/usr/lib/python3/dist-packages/skimage/data
mate=x/usr/share/backgrounds/mate/nature
wall=x/usr/share/wallpapers
cv=/usr/share/doc/opencv-doc/examples/data
cvhtml=/usr/share/doc/opencv-doc/opencv4/html
p=../pictures
c() {
  local args=("$@") last=${!#}
  convert "${args[@]:0:$#-1}" -quality 92 "$last"
}
# Faces.
c "$sk/astronaut.png" $p/astronaut.jpg
c "$cvhtml/227943776_1.jpg" $p/smile.jpg
c "$cvhtml/230501201_1.jpg" $p/portrait_tall.jpg
c "$cv/messi5.jpg" $p/footballer.jpg
c "$sk/camera.png" $p/cameraman.jpg
c "$sk/camera.png" -flop $p/cameraman_mirrored.jpg
c "$cvhtml/example.jpg" $p/three_faces.jpg
# A group panorama: three people side by side at one height (1083 x 400).
c \( "$cvhtml/227943776_1.jpg" -resize x400 \) \( "$sk/astronaut.png" -resize x400 \) \
  \( "$cvhtml/230501201_1.jpg" -resize x400 \) +append $p/group_panorama.jpg
# A tall picture: a face high up, a cat below (512 x 853).
c "$sk/astronaut.png" \( "$sk/chelsea.png" -resize 512x \) -append $p/face_over_cat_tall.jpg
# Pets, objects, scenes.
c "$sk/chelsea.png" $p/cat.jpg
c "$cv/squirrel_cls.jpg" $p/squirrel.jpg
c "$sk/coffee.png" $p/coffee.jpg
c "$sk/rocket.jpg" $p/rocket.jpg
c "$cv/orange.jpg" $p/orange.jpg
c "$cv/butterfly.jpg" $p/butterfly.jpg
c "$cv/building.jpg" $p/building.jpg
c "$wall/OneStandsOut/contents/images/1920x1080.jpg" $p/one_stands_out.jpg
c "$wall/Kite/contents/images/1920x1080.jpg" $p/kite.jpg
c "$wall/EveningGlow/contents/images/1920x1200.jpg" $p/boats.jpg
c "$wall/Path/contents/images/1920x1200.jpg" $p/forest.jpg
c "$mate/Garden.jpg" $p/flower.jpg
c "$mate/LadyBird.jpg" $p/ladybird.jpg
c "$mate/Storm.jpg" $p/storm.jpg
# Panoramas and a tall scene, cut and stitched.
c "$wall/EveningGlow/contents/images/2560x1600.jpg" -crop 2560x850+0+420 +repage $p/boats_panorama.jpg
c \( "$wall/Path/contents/images/1920x1200.jpg" \) \( "$wall/Path/contents/images/1920x1200.jpg" -flop \) \
  +append -crop 3840x1100+0+50 +repage $p/forest_panorama.jpg
c "$mate/Dune.jpg" -crop 560x1050+560+0 +repage $p/dune_tall.jpg
ls $p | wc -l
