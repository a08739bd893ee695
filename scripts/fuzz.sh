#!/usr/bin/env bash
# Builds a libFuzzer target (AddressSanitizer, UndefinedBehaviorSanitizer) and runs it:
#   scripts/fuzz.sh [target] [seconds]     targets: the executables of fuzz/CMakeLists.txt
#                                          (default jumbf_boxes_fuzz)
# The corpus grows in build/fuzz/corpus/<target>; a failing input is left in build/fuzz.
# The C++23 library needs clang 19 (Debian 12's default clang 14 lacks std::expected); it is
# installed on demand. CI never builds these targets.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:-jumbf_boxes_fuzz}
seconds=${2:-300}

if ! command -v clang++-19 >/dev/null ||
   ! dpkg-query -W -f='${Status}' libclang-rt-19-dev 2>/dev/null | grep -q "install ok installed"; then
  as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  "${as_root[@]}" apt-get update
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
    clang-19 libclang-rt-19-dev
fi

# A real time-stamp reply and its signer's certificate (DER), made with a throwaway key in a
# folder of their own: $seed/reply.tsr and $seed/cert.der.
make_time_stamp() {
  seed=$(mktemp -d)
  trap 'rm -rf "$seed"' EXIT
  cat > "$seed/tsa.cnf" <<CNF
[ tsa ]
default_tsa = t
[ t ]
serial = $seed/serial
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256
accuracy = secs:1, millisecs:5
ordering = yes
tsa_name = yes
ess_cert_id_alg = sha256
[ req ]
distinguished_name = dn
[ dn ]
[ ext ]
extendedKeyUsage = critical, timeStamping
CNF
  echo 01 > "$seed/serial"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=Fuzz \
    -config "$seed/tsa.cnf" -extensions ext -keyout "$seed/key.pem" -out "$seed/cert.pem" 2>/dev/null
  printf seed > "$seed/data"
  openssl ts -query -data "$seed/data" -sha256 -cert -out "$seed/q.tsq" 2>/dev/null
  openssl ts -reply -config "$seed/tsa.cnf" -queryfile "$seed/q.tsq" -signer "$seed/cert.pem" \
    -inkey "$seed/key.pem" -out "$seed/reply.tsr" 2>/dev/null
  openssl x509 -in "$seed/cert.pem" -outform DER -out "$seed/cert.der"
}

# The head of a CBOR byte string of $1 bytes.
cbor_bytes_head() {
  local n=$1
  if [ "$n" -lt 24 ]; then
    printf "$(printf '\\x%02x' $((0x40 + n)))"
  elif [ "$n" -lt 256 ]; then
    printf "\\x58$(printf '\\x%02x' "$n")"
  else
    printf "\\x59$(printf '\\x%02x\\x%02x' $((n >> 8)) $((n & 255)))"
  fi
}

cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 -DPRYV_TESTS=OFF -DPRYV_FUZZ=ON
cmake --build build/fuzz --target "$target" -j4

corpus=build/fuzz/corpus/$target
mkdir -p "$corpus"
options=()
rss_limit=2048
case $target in
  jumbf_boxes_fuzz | store_reader_fuzz)
    options=(-dict=fuzz/jumbf.dict)
    # Seeds: an empty manifest store; for the store reader also a store of two claims with
    # assertions of every kind, a salt, thumbnails and a credential, as the writer makes them.
    printf '\x00\x00\x00\x26jumb\x00\x00\x00\x1ejumdc2pa\x00\x11\x00\x10\x80\x00\x00\xaa\x00\x38\x9b\x71\x03c2pa\x00' \
      > "$corpus/empty_store"
    if [ "$target" = store_reader_fuzz ]; then cp fuzz/store_seeds/* "$corpus/"; fi
    ;;
  der_fuzz)
    # Seed: a real time-stamp reply.
    make_time_stamp
    cp "$seed/reply.tsr" "$corpus/"
    ;;
  cose_sign1_fuzz)
    options=(-dict=fuzz/cose.dict -max_len=16384)
    # Seed: a tagged COSE_Sign1 with {1: -7}, a real certificate and time-stamp reply, a null
    # payload and a signature of the right length.
    make_time_stamp
    cert_size=$(stat -c %s "$seed/cert.der")
    reply_size=$(stat -c %s "$seed/reply.tsr")
    {
      printf '\xd2\x84\x43\xa1\x01\x26\xa2\x67x5chain'
      cbor_bytes_head "$cert_size"
      cat "$seed/cert.der"
      printf '\x66sigTst\xa1\x69tstTokens\x81\xa1\x63val'
      cbor_bytes_head "$reply_size"
      cat "$seed/reply.tsr"
      printf '\xf6\x58\x40'
      head -c 64 /dev/zero
    } > "$corpus/signature"
    ;;
  postscript_scan_fuzz)
    # Seeds: a PostScript file with a hint, DSC values, a /DOCINFO block and a packet; an EPS
    # file with its box at the trailer; the same behind a DOS EPS header. The first byte of an
    # input may stretch it past the scan window (odd values), the second says where.
    options=(-dict=fuzz/postscript.dict -max_len=4096 -timeout=10)
    packet='<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?><x:xmpmeta xmlns:x="adobe:ns:meta/"/><?xpacket end="w"?>'
    ps="%!PS-Quelt-3.0\n%%Creator: Tool\n%%CreationDate: Mon Jan 05 12:30:00 2023\n%%Title: T\n%QLT_ContainsXMP: MainFirst\n%%EndComments\n[ /Title (Report) /ModDate (D:20230105123045+05'30') /DOCINFO pdfmark\ncurrentfile 0 (% &&end PS XMP packet marker&&)\n/SubFileDecode filter X_pdfmark\n$packet\n%%Page: 1 1\n%%Trailer\n%%EOF\n"
    eps="%!PS-Quelt-3.0 EPSF-3.0\n%%BoundingBox: (atend)\n%%EndComments\n%%BeginSetup\n%%EndSetup\n%%BeginDocument: a\n%%EndDocument\n%%Trailer\n%%BoundingBox: 0 0 1 1\n%%EOF\n"
    # The two-byte prefix, then the text with its backslash escapes (and no printf formats).
    seed() { printf "$2" > "$corpus/$1"; printf '%b' "$3" >> "$corpus/$1"; }
    seed ps '\x00\x00' "$ps"
    seed ps_stretched '\x01\x20' "$ps"
    seed eps '\x00\x00' "$eps"
    eps_length=$(printf '%b' "$eps" | wc -c)
    seed dos_eps "\\x00\\x00\\xc5\\xd0\\xd3\\xc6\\x20\\x00\\x00\\x00$(printf '\\x%02x\\x%02x' \
      $((eps_length & 255)) $((eps_length >> 8)))" "$(printf '\\x00%.0s' {1..22})$eps"
    ;;
  tiff_structure_fuzz)
    # Seed: a tiny image made with ffmpeg.
    ffmpeg -v error -f lavfi -i testsrc=size=8x8 -frames:v 1 -y "$corpus/seed.tif"
    options=(-max_len=16384)
    ;;
  bmff_box_tree_fuzz)
    # Seeds: a plain and a fragmented MP4 of a few frames.
    ffmpeg -v error -f lavfi -i testsrc=size=16x16:rate=5 -t 1 -c:v mpeg4 -y "$corpus/seed.mp4"
    ffmpeg -v error -f lavfi -i testsrc=size=16x16:rate=5 -t 1 -c:v mpeg4 \
      -movflags frag_keyframe+empty_moov+global_sidx -y "$corpus/seed_fragmented.mp4"
    options=(-max_len=32768)
    ;;
  asf_flv_update_fuzz)
    # Seeds: a short WMV and FLV from ffmpeg, each without its signature, after a byte that picks
    # the format (odd: ASF) and the label length.
    ffmpeg -v error -f lavfi -i testsrc=size=16x16:rate=5 -t 0.4 -c:v wmv2 -f asf -y "$corpus/wmv.tmp"
    ffmpeg -v error -f lavfi -i testsrc=size=16x16:rate=5 -t 0.4 -c:v flv1 -f flv -y "$corpus/flv.tmp"
    { printf '\x01'; tail -c +17 "$corpus/wmv.tmp"; } > "$corpus/seed_wmv"
    { printf '\x00'; tail -c +5 "$corpus/flv.tmp"; } > "$corpus/seed_flv"
    rm "$corpus/wmv.tmp" "$corpus/flv.tmp"
    options=(-max_len=16384)
    ;;
  mpeg4_box_tree_fuzz)
    # Seeds: the 'moov' content of movies with timecode tracks, after a byte for the file kind.
    cp fuzz/mpeg4_box_seeds/* "$corpus/"
    options=(-dict=fuzz/mpeg4.dict -max_len=65536)
    ;;
  xmp_packet_parse_fuzz)
    # Seeds: small packets in the RDF forms; the first byte of an input picks how it is fed.
    cp fuzz/xmp_packet_seeds/* "$corpus/"
    options=(-max_len=8192 -timeout=10)
    ;;
  tiff_ifd_fuzz)
    # Seeds: Exif-like streams in both byte orders; the first byte of an input picks the edits.
    cp fuzz/tiff_seeds/* "$corpus/"
    options=(-max_len=16384 -timeout=10)
    ;;
  png_chunks_fuzz)
    # Seeds: a tiny image without and with XMP chunks; the first byte of an input picks the new
    # label's length, and the signature is put in front of the rest.
    cp fuzz/png_seeds/* "$corpus/"
    options=(-dict=fuzz/png.dict -max_len=65536 -timeout=10)
    ;;
  media_tags_fuzz)
    # Seeds: an MP3 with an ID3v2.3 tag and an AVI with an INFO list, made with ffmpeg, behind the
    # byte that picks the format (bit 0: AVI) and the label's length.
    ffmpeg -v error -f lavfi -i sine=duration=0.1 -c:a libmp3lame -id3v2_version 3 \
      -metadata title=T -y build/fuzz/seed.mp3
    ffmpeg -v error -f lavfi -i testsrc=size=8x8:rate=5:duration=0.2 -c:v mjpeg \
      -metadata title=T -y build/fuzz/seed.avi
    { printf '\x00'; cat build/fuzz/seed.mp3; } > "$corpus/mp3"
    { printf '\x01'; cat build/fuzz/seed.avi; } > "$corpus/avi"
    options=(-max_len=65536 -timeout=10)
    ;;
  riff_chunks_fuzz)
    # Seeds: WAVE, RF64 and AIFF files from ffmpeg; the first byte of an input picks the handler
    # (bit 0) and whether legacy text is converted (bit 1).
    make_seed() {
      local name=$1 first=$2
      shift 2
      ffmpeg -v error -f lavfi -i sine=duration=0.02 -ar 8000 -ac 1 "$@" -y "$corpus/$name.raw"
      { printf "$first"; cat "$corpus/$name.raw"; } > "$corpus/$name"
      rm "$corpus/$name.raw"
    }
    make_seed wave '\000' -f wav
    make_seed wave_legacy '\002' -f wav
    make_seed rf64 '\000' -f wav -rf64 always
    make_seed aiff '\001' -f aiff
    options=(-max_len=65536 -timeout=10)
    ;;
  thumbnail_decoders_fuzz)
    # Seeds: a small picture in every format a thumbnail is made from, made by ImageMagick, behind
    # the byte that picks the decoder (the order of the target's table). A thumbnail must stay
    # within its memory whatever the file declares, so the limits are tight.
    # ImageMagick here writes neither OpenEXR nor Farbfeld: ffmpeg writes the one, and the other
    # is a header and 16-bit samples.
    formats=(jpg png gif webp tif tga dds bmp ico hdr exr ppm ff)
    for i in "${!formats[@]}"; do
      case ${formats[$i]} in
        exr)
          ffmpeg -loglevel error -y -f lavfi -i testsrc=s=19x13 -frames:v 1 -pix_fmt gbrpf32le \
            build/fuzz/seed.exr ;;
        ff)
          { printf 'farbfeld\x00\x00\x00\x13\x00\x00\x00\x0d'
            head -c $((19 * 13 * 8)) /dev/urandom; } > build/fuzz/seed.ff ;;
        *) convert -size 19x13 gradient:red-blue "build/fuzz/seed.${formats[$i]}" ;;
      esac
      { printf "\\x$(printf '%02x' "$i")"; cat "build/fuzz/seed.${formats[$i]}"; } \
        > "$corpus/${formats[$i]}"
    done
    convert -size 19x13 gradient:red-blue -interlace JPEG "build/fuzz/seed_progressive.jpg"
    { printf '\x00'; cat build/fuzz/seed_progressive.jpg; } > "$corpus/progressive_jpg"
    # JPEG data that ends at a marker inside a scan, which libjpeg would go on to fill with zeros:
    # a baseline grey picture declaring 65500 x 65500 whose scan is four zero bytes and the end
    # marker, and the progressive one broken off four bytes into its fourth scan. The arithmetic-
    # coded seeds kept in fuzz/thumbnail_seeds (ImageMagick writes no arithmetic coding) are the
    # same grey picture declaring 8192 x 8192: one ending at a marker after four zero bytes, as
    # the coder may, and one whose only byte is a bad code.
    offsets() { LC_ALL=C grep -obUaP "$1" "$2" | cut -d: -f1; }
    convert -size 16x16 xc:gray -colorspace Gray build/fuzz/seed_baseline.jpg
    frame=($(offsets '\xff\xc0' build/fuzz/seed_baseline.jpg))
    scan=($(offsets '\xff\xda' build/fuzz/seed_baseline.jpg))
    { printf '\x00'; head -c $((frame + 5)) build/fuzz/seed_baseline.jpg; printf '\xff\xdc\xff\xdc'
      tail -c +$((frame + 10)) build/fuzz/seed_baseline.jpg | head -c $((scan + 1 - frame))
      printf '\x00\x00\x00\x00\xff\xd9'; } > "$corpus/jpeg_ends_at_a_marker"
    scans=($(offsets '\xff\xda' build/fuzz/seed_progressive.jpg))
    { printf '\x00'; head -c $((scans[3] + 14)) build/fuzz/seed_progressive.jpg; printf '\xff\xd9'; } \
      > "$corpus/progressive_jpg_broken_off"
    cp fuzz/thumbnail_seeds/* "$corpus/"
    # Layouts read by roads of their own: TIFF tiles smaller than a KiB, in one plane and in
    # planes apart, 32-bit floating-point TIFF samples, in one plane and in planes apart of short
    # strips, and a Radiance picture stored bottom-up.
    convert -size 19x13 gradient:red-blue -depth 8 build/fuzz/seed_strips.tif
    tiffcp -t -w 16 -l 16 build/fuzz/seed_strips.tif build/fuzz/seed_tiles.tif
    tiffcp -p separate -t -w 16 -l 16 build/fuzz/seed_strips.tif build/fuzz/seed_tile_planes.tif
    # ImageMagick here fails on the predictor tag of a floating-point TIFF, but writes the file.
    convert -size 19x13 gradient:red-blue -define quantum:format=floating-point -depth 32 \
      build/fuzz/seed_float.tif 2>/dev/null || true
    convert -size 19x13 gradient:red-blue -define quantum:format=floating-point -depth 32 \
      -interlace plane -define tiff:rows-per-strip=5 build/fuzz/seed_float_planes.tif 2>/dev/null ||
      true
    for tif in tiles tile_planes float float_planes; do
      { printf '\x04'; cat "build/fuzz/seed_$tif.tif"; } > "$corpus/tif_$tif"
    done
    { printf '\x09'; LC_ALL=C sed '0,/^-Y 13 +X 19$/s//+Y 13 +X 19/' build/fuzz/seed.hdr; } \
      > "$corpus/hdr_bottom_up"
    options=(-max_len=65536 -timeout=10 -malloc_limit_mb=128)
    rss_limit=256
    # AddressSanitizer keeps 256 MiB of freed blocks by default, which alone passes that limit.
    export ASAN_OPTIONS="quarantine_size_mb=16:${ASAN_OPTIONS:-}"
    ;;
esac
"build/fuzz/fuzz/$target" "${options[@]}" -artifact_prefix=build/fuzz/ -rss_limit_mb="$rss_limit" \
  -max_total_time="$seconds" "$corpus"
