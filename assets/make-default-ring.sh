#!/usr/bin/env bash
# Regenerates default-ring.mp3 beside this script: a short three-note chime (G5, E5, C5),
# each note a bell-like strike of a few partials that die away at their own rates.
# Needs ffmpeg built with libmp3lame.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
output="${here}/default-ring.mp3"

# One struck note starting at $1 seconds with fundamental $2 Hz: a 2.5 ms attack, then
# the fundamental, the octave, a slightly flat twelfth (2.76) and a high partial (5.4),
# the higher ones decaying faster, as in a small bell.
bell() {
    local start=$1 frequency=$2
    local u="(t-${start})"
    printf '%s' "gte(t,${start})*(1-exp(-${u}*400))*(" \
        "exp(-${u}*3.2)*sin(2*PI*${frequency}*${u})" \
        " + 0.45*exp(-${u}*5.5)*sin(2*PI*${frequency}*2.0*${u})" \
        " + 0.22*exp(-${u}*8)*sin(2*PI*${frequency}*2.76*${u})" \
        " + 0.10*exp(-${u}*12)*sin(2*PI*${frequency}*5.4*${u}))"
}

# The 0.4 gain keeps the loudest moment (the notes overlapping) near -3.4 dBFS.
expression="0.4*($(bell 0 783.99) + $(bell 0.30 659.25) + $(bell 0.60 523.25))"

ffmpeg -hide_banner -loglevel error -y \
    -f lavfi -i "aevalsrc=exprs='${expression}':s=44100:d=1.6" \
    -af "afade=t=out:st=1.3:d=0.3" \
    -ac 1 -c:a libmp3lame -b:a 96k -map_metadata -1 \
    "${output}"
