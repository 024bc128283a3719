# The player host's settings, read the same way by start.sh, stop.sh and test.sh (sourced): each
# is taken from the environment, else from the settings file (lines NAME=value, "#" comments,
# values optionally quoted), VELMO_HOST_SETTINGS or host-settings.env beside the scripts.
# Sets `runtime` and `listen`; a line that is no setting stops the caller.
velmo_host_settings() {
  local here settings line name value
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  settings=${VELMO_HOST_SETTINGS:-$here/host-settings.env}
  if [ -f "$settings" ]; then
    while IFS= read -r line || [ -n "$line" ]; do
      line=${line%$'\r'}
      [[ "$line" =~ ^[[:space:]]*(#|$) ]] && continue
      if [[ "$line" =~ ^[[:space:]]*(VELMO_HOST_LISTEN|VELMO_HOST_RUNTIME|VELMO_RELAY|VELMO_RELAY_ALLOW|VELMO_RELAY_DENY|VELMO_RELAY_NAMESERVERS|VELMO_RELAY_UNLIMITED|VELMO_RELAY_CACHE_SIZE|VELMO_PARENTS|VELMO_HOST_SAMPLE)=(.*)$ ]]; then
        name=${BASH_REMATCH[1]} value=${BASH_REMATCH[2]}
        [[ "$value" =~ ^\"(.*)\"$ || "$value" =~ ^\'(.*)\'$ ]] && value=${BASH_REMATCH[1]}
        [ -n "${!name+set}" ] || export "$name=$value"
      else
        echo "player host: $settings: not a setting: $line" >&2
        return 1
      fi
    done <"$settings"
  fi
  runtime=${VELMO_HOST_RUNTIME:-/tmp/velmo-player-host}
  listen=${VELMO_HOST_LISTEN:-127.0.0.1:80}
}

# Whether the process a pid file names is still the one this host started there: nginx's master
# with this runtime's configuration, or ffmpeg writing this runtime's sample stream. A stale pid
# may name any process by now.
velmo_host_owns() {
  local pid_file=$1 expected=$2 pid
  [ -s "$pid_file" ] || return 1
  pid=$(cat "$pid_file")
  [[ "$pid" =~ ^[0-9]+$ ]] || return 1
  tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF -- "$expected"
}
