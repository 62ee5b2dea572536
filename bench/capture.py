# Python's side of the capture bench: subprocess.run(capture_output=True).
#   python3 capture.py STDOUT_BYTES STDERR_BYTES PROGRAM ARGS...
import subprocess
import sys

want_out, want_err = int(sys.argv[1]), int(sys.argv[2])
result = subprocess.run(sys.argv[3:], capture_output=True)
print(len(result.stdout), len(result.stderr))
ok = result.returncode == 0 and len(result.stdout) == want_out and len(result.stderr) == want_err
sys.exit(0 if ok else 1)
