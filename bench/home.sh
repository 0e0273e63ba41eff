#!/usr/bin/env bash
# Home page with 1,000 drafts and covers: reload to paint, and one search keystroke (see README).
exec "$(dirname "$0")/page.sh" home
