import sys

from codex_check.check_codex_version import main

sys.exit(main())
