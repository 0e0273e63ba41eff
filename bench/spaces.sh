#!/usr/bin/env bash
# Cloud space of 2,000 works in 200 folders: table painted after the answer, search and sort keys (see README).
exec "$(dirname "$0")/page.sh" spaces
