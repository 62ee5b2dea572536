#!/usr/bin/env bash
# Checks docs/ci-example.yml against GitHub's workflow schema with
# action-validator from the npm registry, installed once under build/tools/.
set -euo pipefail
cd "$(dirname "$0")/.."
version=0.6.0
tool=build/tools/action-validator
bin=$tool/node_modules/.bin/action-validator
if ! [ -x "$bin" ] || ! grep -q "\"version\": \"$version\"" "$tool/node_modules/@action-validator/cli/package.json"; then
  mkdir -p "$tool"
  npm install --prefix "$tool" --no-audit --no-fund --loglevel=error \
    "@action-validator/cli@$version" "@action-validator/core@$version" >/dev/null
fi
"$bin" docs/ci-example.yml
echo "docs/ci-example.yml: valid GitHub workflow"
