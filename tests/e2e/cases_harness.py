"""Controls of the harness itself: cases that must fail, proving that what the harness checks at
a case's end can fail it."""

from harness import SANITIZER_DIR
from registry import case


@case(expect_failure="the sanitizers reported 1 fault(s): asan.1234")
def sanitizer_report_fails_the_case(d, artifacts):
    """A report in the sanitizer folder, as a sanitized program writes one, fails the case that
    started it, whatever the case itself found."""
    with open(f"{SANITIZER_DIR}/asan.1234", "w") as f:
        f.write("==1234==ERROR: AddressSanitizer: heap-use-after-free (planted by the control)\n")
