# Sourced by the measuring scripts (bash): a private PulseAudio sound server
# with a null sink, found only by this script's clients.
#
#   start_private_pulse DIR
#
# when pulseaudio is installed, starts one with its socket, runtime and
# client configuration in DIR (made here, mode 700), a null sink as its
# default sink, and no autospawn; exports PULSE_SERVER and
# PULSE_CLIENTCONFIG for the clients, sets PULSE_PID (the caller kills it
# when done) and answers 0 once the server answers. Without pulseaudio it
# sets PULSE_PID to "" and answers 1.
start_private_pulse() {
    local dir=$1
    PULSE_PID=""
    command -v pulseaudio >/dev/null || return 1
    mkdir -p -m 700 "$dir"
    printf 'load-module module-native-protocol-unix auth-anonymous=1 socket=%s\nload-module module-null-sink sink_name=measure\nset-default-sink measure\n' \
        "$dir/native" > "$dir/default.pa"
    printf 'autospawn = no\n' > "$dir/client.conf"
    export PULSE_SERVER="unix:$dir/native" PULSE_CLIENTCONFIG="$dir/client.conf"
    HOME="$dir" PULSE_RUNTIME_PATH="$dir" pulseaudio --daemonize=no --system=no -n \
        -F "$dir/default.pa" --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes \
        >/dev/null 2>&1 &
    PULSE_PID=$!
    for _ in $(seq 100); do pactl info >/dev/null 2>&1 && return 0; sleep 0.1; done
    return 0
}
