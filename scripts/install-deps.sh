#!/usr/bin/env bash
# Installs what the build needs and a fresh machine may lack. Safe to run
# again: packages already present are skipped without touching apt.
set -euo pipefail

need=()
have_cmd() { command -v "$1" >/dev/null 2>&1; }
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

have_cmd cmake   || need+=(cmake)
have_cmd ninja   || need+=(ninja-build)
have_cmd g++     || need+=(g++)
have_cmd ccache  || need+=(ccache)
have_cmd clang++ || need+=(clang)
have_cmd ld.lld  || need+=(lld)
[ -f /usr/include/gtest/gtest.h ]          || need+=(libgtest-dev)
[ -f /usr/include/gmock/gmock.h ]          || need+=(libgmock-dev)
[ -f /usr/include/benchmark/benchmark.h ]  || need+=(libbenchmark-dev)
# The installation utility's stand-ins: Cabinet.dll over libmspack, WinTrust
# over OpenSSL; its test packages are made with gcab, openssl and osslsigncode.
[ -f /usr/include/mspack.h ]               || need+=(libmspack-dev)
[ -f /usr/include/openssl/pkcs7.h ]        || need+=(libssl-dev)
have_cmd openssl      || need+=(openssl)
have_cmd gcab         || need+=(gcab)
have_cmd osslsigncode || need+=(osslsigncode)
# ffmpeg (Debian's) makes the digital carriers' programme at build time;
# its ffprobe checks the files ocqsim's captures write (tests skip that
# check without it).
have_cmd ffmpeg       || need+=(ffmpeg)
have_cmd ffprobe      || need+=(ffmpeg)
# The encoder chip models encode and mux with the distribution's libraries.
have_cmd pkg-config   || need+=(pkg-config)
[ -f /usr/include/x86_64-linux-gnu/libavcodec/avcodec.h ] || [ -f /usr/include/libavcodec/avcodec.h ] \
  || need+=(libavcodec-dev)
[ -f /usr/include/x86_64-linux-gnu/libavformat/avformat.h ] || [ -f /usr/include/libavformat/avformat.h ] \
  || need+=(libavformat-dev)
# libFuzzer's runtime for clang (the fuzz build).
if have_cmd clang++ || [[ " ${need[*]:-} " == *" clang "* ]]; then
  ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 \
    || have_pkg libclang-rt-14-dev || need+=(libclang-rt-14-dev)
fi

if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
