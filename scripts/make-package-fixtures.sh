#!/usr/bin/env bash
# Makes the installation utility's test packages (run by the build; nothing
# here is checked in): cabinets made with gcab, some of their member records
# patched in place, a test CA and signing certificates made with openssl (keys
# made afresh on each run), signatures by osslsigncode, and the damaged
# variants derived from the good package. Each package is then checked with
# `osslsigncode verify` at the simulated install's clock time, so that the
# outcome the tests expect is also what that tool says.
#   scripts/make-package-fixtures.sh <output folder>
#
# Output: tree.cab and ref/ (the sub-folder cabinet and what `gcab -x` makes
# of it), dated.cab, escape.cab, and the packages *.dat: good, unsigned,
# other (another publisher), ltd ("<publisher> Ltd"), twocn (a second common
# name), altered (one byte flipped), truncated, untrusted (another root),
# expired, escape (a signed cabinet with the member "..\..\x"), kvdrvmgr
# (the kvdrvmgr command's package, from tools/kvdrvmgr/package/, signed by the
# publisher); root.pem is the trusted root.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$1"
work="$out/work"
rm -rf "$out"
mkdir -p "$work" "$out/ref"

# The publisher the utility expects (the constant of its package check).
publisher="OCQel Devices"
# The simulated install's wall clock at start: 2010-01-01 00:00:00 in Japan.
sandbox_time=1262271600

# --- cabinets -------------------------------------------------------------
src="$work/src"
mkdir -p "$src/Driver64" "$src/Driver"
printf '[Setting]\r\nTitle=kvDrvMgr test\r\n' >"$src/config.ini"
printf '<html><body>test</body></html>\r\n' >"$src/main.htm"
printf 'MZ dpinst x64\n' >"$src/Driver64/dpinst.exe"
printf '[Version]\r\nDriverVer=03/15/2010,1.2.3.4\r\n' >"$src/Driver64/kvcap.inf"
seq 1 30000 >"$src/Driver64/kvcap.sys" # several data blocks
printf 'MZ dpinst x86\n' >"$src/Driver/dpinst.exe"
printf '[Version]\r\nDriverVer=03/15/2010,1.2.3.4\r\n' >"$src/Driver/kvcap.inf"
(cd "$src" && gcab -c -z "$out/tree.cab" config.ini main.htm Driver64/dpinst.exe Driver64/kvcap.inf \
  Driver64/kvcap.sys Driver/dpinst.exe Driver/kvcap.inf)
gcab -x -C "$out/ref" "$out/tree.cab" >/dev/null

put16() { # file offset value: a little-endian 16-bit word
  printf "$(printf '\\%03o\\%03o' $(($3 & 255)) $((($3 >> 8) & 255)))" |
    dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
name_offset() { # file name: where a member's stored name starts
  local at
  at=$(grep -obUaF "$2" "$1" | head -1 | cut -d: -f1)
  [ -n "$at" ] || { echo "member $2 not found in $1" >&2; exit 1; }
  echo "$at"
}
# A member record: size, folder offset, folder, date, time, attributes, name.
patch_member() { # file name date time attributes
  local at
  at=$(name_offset "$1" "$2")
  put16 "$1" $((at - 6)) "$3"
  put16 "$1" $((at - 4)) "$4"
  put16 "$1" $((at - 2)) "$5"
}

# 2010-03-15 10:00:00: date ((2010-1980)<<9 | 3<<5 | 15), time (10<<11).
dos_date=$(((2010 - 1980) << 9 | 3 << 5 | 15))
dos_time=$((10 << 11))
d="$work/dated"
mkdir -p "$d"
printf 'read-only, archive and executable\n' >"$d/stamp_a.txt"
printf 'time in UTC\n' >"$d/stamp_b.txt"
printf 'plain\n' >"$d/stamp_c.txt"
(cd "$d" && gcab -c "$out/dated.cab" stamp_a.txt stamp_b.txt stamp_c.txt)
patch_member "$out/dated.cab" stamp_a.txt $dos_date $dos_time $((0x61))
patch_member "$out/dated.cab" stamp_b.txt $dos_date $dos_time $((0x120))
patch_member "$out/dated.cab" stamp_c.txt $dos_date $dos_time $((0x20))

# A member whose name climbs out of the target: "..\..\x" has the length of
# the placeholder it replaces.
e="$work/escape"
mkdir -p "$e/Driver64"
printf 'inside\n' >"$e/Driver64/inside.txt"
printf 'escaped\n' >"$e/PLACEHO"
(cd "$e" && gcab -c "$out/escape.cab" Driver64/inside.txt PLACEHO)
at=$(name_offset "$out/escape.cab" PLACEHO)
printf '%s' '..\..\x' | dd of="$out/escape.cab" bs=1 seek="$at" conv=notrunc status=none

# --- certificates ---------------------------------------------------------
cat >"$work/ca.cnf" <<'EOF'
[ ca ]
default_ca = test_ca
[ test_ca ]
dir = $ENV::CA_DIR
database = $dir/index.txt
new_certs_dir = $dir/new
serial = $dir/serial
default_md = sha256
policy = policy_any
preserve = yes
unique_subject = no
email_in_dn = no
[ policy_any ]
countryName = optional
organizationName = optional
commonName = optional
[ req ]
distinguished_name = req_dn
[ req_dn ]
[ root_ext ]
basicConstraints = critical,CA:true
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[ sign_ext ]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EOF
export OPENSSL_CONF="$work/ca.cnf"

make_ca() { # name subject
  export CA_DIR="$work/$1"
  mkdir -p "$CA_DIR/new"
  : >"$CA_DIR/index.txt"
  echo 1000 >"$CA_DIR/serial"
  openssl req -new -newkey rsa:2048 -nodes -keyout "$CA_DIR/key.pem" -subj "$2" -out "$CA_DIR/req.pem" 2>/dev/null
  openssl ca -batch -config "$work/ca.cnf" -selfsign -keyfile "$CA_DIR/key.pem" -in "$CA_DIR/req.pem" \
    -out "$CA_DIR/cert.pem" -extensions root_ext -startdate 20000101000000Z -enddate 20491231235959Z \
    -notext 2>/dev/null
}
issue() { # ca name subject start end
  export CA_DIR="$work/$1"
  openssl req -new -newkey rsa:2048 -nodes -keyout "$work/$2.key" -subj "$3" -out "$work/$2.req" 2>/dev/null
  openssl ca -batch -config "$work/ca.cnf" -cert "$CA_DIR/cert.pem" -keyfile "$CA_DIR/key.pem" \
    -in "$work/$2.req" -out "$work/$2.pem" -extensions sign_ext -startdate "$4" -enddate "$5" \
    -notext 2>/dev/null
}
make_ca root "/C=JP/O=OCQel Test/CN=OCQel Test Root CA"
make_ca stray "/C=JP/O=OCQel Test/CN=OCQel Stray Root CA"
cp "$work/root/cert.pem" "$out/root.pem"
always=(20000101000000Z 20491231235959Z)
issue root good "/C=JP/O=$publisher/CN=$publisher" "${always[@]}"
issue root other "/C=JP/O=Other Works/CN=Other Works" "${always[@]}"
issue root ltd "/C=JP/O=$publisher Ltd/CN=$publisher Ltd" "${always[@]}"
issue root twocn "/C=JP/CN=$publisher/CN=Someone Else" "${always[@]}"
issue root expired "/C=JP/O=$publisher/CN=$publisher" 20010101000000Z 20051231235959Z
issue stray untrusted "/C=JP/O=$publisher/CN=$publisher" "${always[@]}"

# --- packages -------------------------------------------------------------
sign() { # certificate cabinet package
  osslsigncode sign -certs "$work/$1.pem" -key "$work/$1.key" -h sha256 -time "$sandbox_time" \
    -in "$2" -out "$out/$3.dat" >/dev/null
}
sign good "$out/tree.cab" good
sign other "$out/tree.cab" other
sign ltd "$out/tree.cab" ltd
sign twocn "$out/tree.cab" twocn
sign expired "$out/tree.cab" expired
sign untrusted "$out/tree.cab" untrusted
sign good "$out/escape.cab" escape
# The kvdrvmgr command's package: its files laid out in each system's driver
# folder (Driver for 32-bit Windows, Driver64 for 64-bit, DriverXP for the
# second install on XP).
k="$work/kvdrvmgr"
pkg="$root/tools/kvdrvmgr/package"
for d in Driver Driver64; do
  mkdir -p "$k/$d/Uninst/Ver1"
  cp "$pkg"/{config.ini,main.htm,OCQelHCap.inf,OCQelHCap.sys,OCQelHCapUi.dll,dpinst.exe} "$k/$d/"
  cp "$pkg/Uninst/Ver1/OCQelHCap.inf" "$k/$d/Uninst/Ver1/"
done
cp "$pkg/devcon.exe" "$k/Driver/"
cp "$pkg/devcon64.exe" "$k/Driver64/"
mkdir -p "$k/DriverXP"
cp "$pkg"/{OCQelHCap.inf,OCQelHCap.sys,OCQelHCapUi.dll,dpinst.exe} "$k/DriverXP/"
(cd "$k" && gcab -c -z "$out/kvdrvmgr.cab" $(find . -type f | sed 's|^\./||' | LC_ALL=C sort))
sign good "$out/kvdrvmgr.cab" kvdrvmgr
cp "$out/tree.cab" "$out/unsigned.dat"
# One byte of the compressed data flipped (the signature stays as it was).
cp "$out/good.dat" "$out/altered.dat"
at=$(($(stat -c %s "$out/tree.cab") - 20))
byte=$(od -An -tu1 -j "$at" -N1 "$out/altered.dat" | tr -d ' ')
printf "$(printf '\\%03o' $((byte ^ 0xFF)))" | dd of="$out/altered.dat" bs=1 seek="$at" conv=notrunc status=none
# Cut inside the signature: it now reaches past the end of the file.
head -c $(($(stat -c %s "$out/good.dat") - 100)) "$out/good.dat" >"$out/truncated.dat"

# --- what osslsigncode says -----------------------------------------------
verify() { # package expected (pass or fail)
  local result=fail
  if osslsigncode verify -CAfile "$out/root.pem" -time "$sandbox_time" -in "$out/$1.dat" >"$work/$1.verify" 2>&1; then
    result=pass
  fi
  if [ "$result" != "$2" ]; then
    echo "osslsigncode verify of $1.dat: $result, expected $2" >&2
    cat "$work/$1.verify" >&2
    exit 1
  fi
}
for p in good other ltd twocn escape kvdrvmgr; do verify "$p" pass; done
for p in unsigned altered truncated untrusted expired; do verify "$p" fail; done
rm -rf "$work"
