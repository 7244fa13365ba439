# Helpers shared by the bench scripts (sourced): figures, Wine paths and the site's listing.

winpath() { printf 'Z:%s' "$1"; }
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", b - a }'; }
# value of key=value in a file
kv() { sed -n "s/^$2=//p" "$1" | head -n 1 | tr -d '\r'; }
# "median min max" of the arguments
stats() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
  m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; print m, v[1], v[NR] }'; }
median() { stats "$@" | cut -d' ' -f1; }
fmt() { awk -v v="$1" -v d="${2:-2}" 'BEGIN { printf "%.*f", d, v }'; }
# how many times faster the second time is than the first
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { if awk "BEGIN { exit !($1) }"; then echo "met"; else echo "**not met**"; fi; }

# The relative paths listed in a manifest, one a line, and their bytes in all.
listed_paths() { awk -F'|' '!/^#/ && NF >= 3 { print $1 }' "$1"; }
listed_bytes() { awk -F'|' '!/^#/ && NF >= 3 { s += $2 } END { printf "%.0f", s }' "$1"; }

# A curl config that fetches every listed file into DIR, URLs percent-encoded as the launcher does.
curl_config() {
  local manifest=$1 base=$2 dir=$3
  listed_paths "$manifest" | LC_ALL=C awk -v base="$base" -v dir="$dir" '
    BEGIN { for (i = 0; i < 256; i++) ord[sprintf("%c", i)] = i }
    { url = ""
      for (i = 1; i <= length($0); i++) {
        c = substr($0, i, 1)
        if (c ~ /[A-Za-z0-9._~\/-]/) url = url c; else url = url sprintf("%%%02X", ord[c])
      }
      printf "url = \"%s%s\"\noutput = \"%s/%s\"\n", base, url, dir, $0 }'
}
