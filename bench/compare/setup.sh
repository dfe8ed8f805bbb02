#!/bin/sh
# Installs the peers that bench/compare/run.py measures against.
set -e
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq gifsicle imagemagick netpbm pngquant python3-pil
