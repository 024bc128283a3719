#!/usr/bin/env bash
# Starts the player host on this machine: nginx serving the player page and its HLS plug-in, and a
# live sample stream (test picture and tone) made by ffmpeg under /live/sample/index.m3u8.
# Everything else under live/ belongs to the deployer and is left as it is.
# Settings, from the environment or else from the settings file (lines NAME=value):
#   VELMO_HOST_LISTEN    nginx listen address, default 127.0.0.1:80
#   VELMO_HOST_RUNTIME   configuration, logs and stream segments, default /tmp/velmo-player-host
#   VELMO_RELAY          "off" turns the relay off (default on)
#   VELMO_RELAY_ALLOW    addresses or CIDR ranges, each with an optional :port, that the relay may
#                        connect to although they are not public (loopback, private, the host's own)
#   VELMO_RELAY_DENY     addresses, CIDR ranges and host names the relay refuses whatever else holds
#                        (a tier's own and the host's public addresses, names that lead to them)
#   VELMO_RELAY_NAMESERVERS  name servers the relay asks, "ADDRESS[:PORT] ..." (IPv6 in brackets),
#                        default those of /etc/resolv.conf
#   VELMO_RELAY_UNLIMITED  addresses or CIDR ranges whose requests the relay does not limit per
#                        client (the edges of a parent host)
#   VELMO_RELAY_CACHE_SIZE  the most the relay's cache keeps on disk, default 1g (nginx sizes: 512m, 4g)
#   VELMO_PARENTS        parent hosts of this host, "ADDRESS:PORT ADDRESS:PORT ..." (IPv6 in brackets):
#                        the relay fetches through them (an edge); empty: from the stream servers
#   VELMO_HOST_SAMPLE    "off": no live sample stream (hosts of a tier that only relay)
#   VELMO_HOST_SETTINGS  the settings file, default host-settings.env beside this script
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/settings.sh"
velmo_host_settings
# The relay never connects to the host's own addresses unless they are allowed: the machine's, and
# the one nginx listens on (none to add for "*:80", a bare port or a name; nginx resolves a name).
listen_host=${listen%:*}
[ "$listen_host" = "$listen" ] && listen_host=""
[[ "$listen_host" =~ ^(\*|\[::\])?$ || "$listen_host" =~ [[:alpha:]] && ! "$listen_host" =~ : ]] && listen_host=""
VELMO_RELAY_OWN_ADDRESSES="$(hostname -I 2>/dev/null || true) $listen_host"
export VELMO_RELAY=${VELMO_RELAY:-on} VELMO_RELAY_ALLOW=${VELMO_RELAY_ALLOW:-} VELMO_RELAY_DENY=${VELMO_RELAY_DENY:-} VELMO_RELAY_NAMESERVERS=${VELMO_RELAY_NAMESERVERS:-} VELMO_RELAY_OWN_ADDRESSES
export VELMO_PARENTS=${VELMO_PARENTS:-}
# The parents as nginx servers: one that fails three connections is passed over for ten seconds
# (a slow stream is the parent's to judge: it answers 504 before the edge gives up on it).
parents=""
for parent in ${VELMO_PARENTS//,/ }; do
  [[ "$parent" =~ ^(\[[0-9A-Fa-f:.]+\]|[A-Za-z0-9.-]+):[0-9]{1,5}$ ]] ||
    { echo "player host: VELMO_PARENTS: not ADDRESS:PORT: $parent" >&2; exit 1; }
  parents+="        server $parent max_fails=3 fail_timeout=10s;\n"
done
# An edge waits for a parent longer than the parent's worst case before its verdict (8 s to look
# the name up, 5 s to connect, 20 s between reads), so that a slow stream gets the parent's
# verdict instead of benching it. An edge also keeps a parent's playlist exactly as long as the
# parent keeps its own copy.
relay_read_timeout=20s ignored_expires=X-Accel-Expires
if [ -n "$parents" ]; then
  relay_read_timeout=40s ignored_expires=
else
  parents="        server 127.0.0.1:9 down;  # no parents: never used\n"
fi
export VELMO_RELAY_UNLIMITED=${VELMO_RELAY_UNLIMITED:-}

# What the host needs, and nothing of the desktop program's tools.
extra=(nginx libnginx-mod-http-lua lua-nginx-dns ca-certificates hostname ffmpeg)
command -v node >/dev/null || extra+=(nodejs)
command -v npm >/dev/null || extra+=(npm)
bash "$here/../scripts/install-deps.sh" --only "${extra[@]}"
bash "$here/stop.sh"
# From here on, a start that fails at any step leaves nothing of itself running.
trap '[ $? -eq 0 ] || bash "$here/stop.sh"' EXIT

bash "$here/modules.sh"
(cd "$here" && npm run --silent build)

cache_size=${VELMO_RELAY_CACHE_SIZE:-1g}
[[ "$cache_size" =~ ^[0-9]+[kKmMgG]?$ ]] || { echo "player host: VELMO_RELAY_CACHE_SIZE: not a size: $cache_size" >&2; exit 1; }
# Open files per worker: as many as the system lets this user have, at most 65536; half of them
# for connections (a relayed request may hold a viewer's, an upstream one and a cache file).
files=$(ulimit -Hn)
[[ "$files" =~ ^[0-9]+$ ]] && [ "$files" -le 65536 ] || files=65536
connections=$((files / 2))

sample="$runtime/live/sample"
mkdir -p "$sample" "$runtime/logs" "$runtime/temp" "$runtime/cache"
# Only the sample stream's own segments of an earlier run go, and the relay's cache: what it
# holds was fetched under the settings of that run.
find "$sample" "$runtime/cache" -mindepth 1 -delete
sed -e "s|@LISTEN@|$listen|g" -e "s|@WWW@|$here/www|g" -e "s|@RELAY@|$here/relay|g" -e "s|@RUNTIME@|$runtime|g" \
  -e "s|@FILES@|$files|g" -e "s|@CONNECTIONS@|$connections|g" -e "s|@CACHE_SIZE@|$cache_size|g" \
  -e "s|@PARENTS@|$parents|g" \
  -e "s|@RELAY_READ_TIMEOUT@|$relay_read_timeout|g" -e "s|@RELAY_IGNORED_EXPIRES@|$ignored_expires|g" \
  "$here/nginx.conf.in" > "$runtime/nginx.conf"
nginx -q -p "$runtime" -c "$runtime/nginx.conf" -g 'daemon on;' 2>>"$runtime/logs/error.log" ||
  { echo "player host: nginx did not start (listen $listen):" >&2; tail -n 3 "$runtime/logs/error.log" >&2; exit 1; }

if [ "$(printf %s "${VELMO_HOST_SAMPLE:-on}" | tr A-Z a-z)" = off ]; then
  echo "player host: http://$listen/ckplayer/ckplayer.swf  (no sample stream)${VELMO_PARENTS:+  parents: $VELMO_PARENTS}"
  exit 0
fi
# Two-second segments, six in the playlist, old ones deleted: a live stream that never ends.
setsid nohup ffmpeg -nostdin -loglevel error -re \
  -f lavfi -i "testsrc2=size=640x360:rate=25" -f lavfi -i "sine=frequency=440:sample_rate=44100" \
  -c:v libx264 -preset ultrafast -tune zerolatency -pix_fmt yuv420p -g 50 -keyint_min 50 -sc_threshold 0 \
  -c:a aac -b:a 96k -f hls -hls_time 2 -hls_list_size 6 -hls_flags delete_segments+omit_endlist \
  "$sample/index.m3u8" >"$runtime/logs/ffmpeg.log" 2>&1 &
echo $! >"$runtime/ffmpeg.pid"

for _ in $(seq 1 100); do
  [ -s "$sample/index.m3u8" ] && break
  sleep 0.2
done
[ -s "$sample/index.m3u8" ] || { echo "player host: the sample stream did not start" >&2; cat "$runtime/logs/ffmpeg.log" >&2; exit 1; }
echo "player host: http://$listen/ckplayer/ckplayer.swf  sample stream: http://$listen/live/sample/index.m3u8"
[ -n "$VELMO_PARENTS" ] && echo "player host: an edge of $VELMO_PARENTS"
if [ "${VELMO_RELAY,,}" = off ]; then echo "player host: relay off"
else echo "player host: relay on${VELMO_RELAY_ALLOW:+, also allowed: $VELMO_RELAY_ALLOW}"; fi
