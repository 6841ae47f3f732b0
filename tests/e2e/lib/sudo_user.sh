# A throw-away user whose password sudo really checks, on every call: for the
# start-up test and the benchmark. Set user, marker (the user's comment, which
# says the user is ours) and sudoers_file first, and made_user= made_sudoers=.

# Makes the user with a fresh random password in $password (it lives only in
# the shell: chpasswd, sudo and xdotool read it from their standard input)
# and installs its sudo rule; $1 is a scratch directory for the rule. A user
# of that name left by an earlier run that died goes; anybody else's stays,
# and then this fails.
make_sudo_user() {
  local scratch=$1
  if getent passwd "$user" >/dev/null; then
    if [ "$(getent passwd "$user" | cut -d: -f5)" != "$marker" ]; then
      echo "a user $user exists that was not made here" >&2
      return 1
    fi
    userdel "$user"
  fi
  useradd -M -d /nonexistent -s /usr/sbin/nologin -c "$marker" "$user" || return 1
  made_user=1
  password=$(head -c 48 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 20)
  printf '%s:%s\n' "$user" "$password" | chpasswd || return 1
  # Every call asks for the password again, so what is typed is what is checked.
  printf '%s\n' "Defaults:$user timestamp_timeout=0" "$user ALL=(ALL:ALL) ALL" >"$scratch/sudoers"
  visudo -cqf "$scratch/sudoers" || { echo "the sudo rule does not parse" >&2; return 1; }
  made_sudoers=1
  install -m 0440 "$scratch/sudoers" "$sudoers_file"
}

# Removes what make_sudo_user made, and what sudo keeps about the user
# between calls; safe to call when it made nothing.
remove_sudo_user() {
  if [ -n "$made_sudoers" ]; then rm -f "$sudoers_file"; fi
  if [ -n "$made_user" ]; then
    userdel "$user" 2>/dev/null || true
    rm -rf "/var/lib/sudo/lectured/$user" "/run/sudo/ts/$user"
  fi
  made_sudoers= made_user=
}
