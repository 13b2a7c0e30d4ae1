#!/bin/sh
# Magicka runs a door with the node number and the socket's number: copy this into the
# door's directory, make it executable and name it as the command of the door's section in
# doors.ini. For Magicka's stdio mode add /STDIO after the configuration path.
cd /opt/vellumet || exit 3
exec /usr/local/bin/vellumet /opt/vellumet/node$1.cfg
