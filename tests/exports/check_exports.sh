#!/usr/bin/env bash
# Checks the dynamic symbol table of the shared library: the Korvane members
# and ILogger's type information are there, no internal function is.
set -euo pipefail
library="$1"
symbols=$(nm -DC --defined-only "$library")
status=0
for wanted in 'Korvane::Korvane()' 'Korvane::~Korvane()' 'Korvane::SetLogger(ILogger\*)' \
              'Korvane::Init(' 'Korvane::SetParameters(' 'Korvane::GetParameters(' \
              'Korvane::SetModuleStatus(' 'Korvane::GetModuleStatus(' 'typeinfo for ILogger'; do
  if ! grep -q -- "$wanted" <<<"$symbols"; then
    echo "missing export: $wanted"
    status=1
  fi
done
# The policy-configuration interface is the platform's, declared by us: a
# build that checks dynamic types (the sanitizers) emits its type information
# with the platform's visibility, as it does for every platform interface.
ours=$(grep -v -- 'for korvane::winsdk::IPolicyConfig$' <<<"$symbols" || true)
for unwanted in SplitString FindMatchingAudioModule DumpAudioModules DiscoverAudioModules StringToGuid \
                KorvaneLogger KorvaneImpl 'korvane::'; do
  if grep -q -- "$unwanted" <<<"$ours"; then
    echo "internal symbol exported: $(grep -- "$unwanted" <<<"$ours" | head -3)"
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "exports: ok"
exit "$status"
