# Splits the instructions of a callgrind dump (names not demangled) by whose
# code ran them: the driver's, the platform stand-ins' (the kernel, kernel
# streaming and the framework's buffer handling, which Windows would run) or
# the device models'. The seam meter's own bookkeeping is left out; what is
# left (the benchmark's rig and the run-time library it calls) is "rest".
#   awk -v exe=BENCH_EXECUTABLE -f callgrind-split.awk SYMBOLS DUMP
# SYMBOLS: lines "<owner> <mangled symbol>" (owner driver, platform, models or
# meter). A function's own instructions go to its owner; a call from an owned
# function into a shared library (memcpy, malloc, locks) goes with the caller.
# Prints: total driver platform models rest.
FNR == NR { owner[$2] = $1; next }
function ownerof(name) { sub(/\..*$/, "", name); return (name in owner) ? owner[name] : "" }
# Callgrind names a file, object or function once in full with an id, then
# by the id alone.
function named(text, table,   id, rest) {
  if (match(text, /^\([0-9]+\)/)) {
    id = substr(text, 2, RLENGTH - 2); rest = substr(text, RLENGTH + 2)
    if (rest != "") table[id] = rest
    return table[id]
  }
  return text
}
/^ob=/ { object = named(substr($0, 4), objects); next }
/^cob=/ { calledObject = named(substr($0, 5), objects); next }
/^fn=/ { fnOwner = ownerof(named(substr($0, 4), functions)); inCall = 0; calledObject = object; next }
/^cfn=/ { callee = named(substr($0, 5), functions); next }
/^calls=/ { inCall = 1; next }
/^(summary|totals):/ { total = $2; next }
/^[0-9+*-]/ {
  if (inCall) {
    inCall = 0
    if (fnOwner != "" && ownerof(callee) == "" && calledObject != exe) spent[fnOwner] += $NF
    calledObject = object
  } else if (fnOwner != "") {
    spent[fnOwner] += $NF
  }
}
END {
  rest = total - spent["driver"] - spent["platform"] - spent["models"] - spent["meter"]
  print total + 0, spent["driver"] + 0, spent["platform"] + 0, spent["models"] + 0, rest
}
