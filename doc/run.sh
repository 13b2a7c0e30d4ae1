#!/bin/sh
# Starts the door in its own directory, for a BBS package that cannot set the working
# directory of a door: copy it into the door's directory and make it executable.
cd /opt/vellumet || exit 3
exec /usr/local/bin/vellumet "$@"
