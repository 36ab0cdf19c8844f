"""End-to-end cases of the program as the desktop sees it: the window manager's frames, and the
desktop entry through which the desktop delivers "pelmora" URLs."""

from cases import case, check, hide, quit_normally
from harness import Failure, XQueryError, wait_for


def poll_outcome(predicate):
    """What a short poll of predicate ends in: its value, or the text of its failure."""
    try:
        return f"returned {wait_for('the query', predicate, timeout=0.5)}"
    except XQueryError as error:
        return f"an X error escaped the poll: {error}"
    except Failure as failure:
        return str(failure)


@case()
def window_queries_outlive_frames(d, artifacts):
    """Hiding the window makes the window manager destroy its frame; a query of the frame then
    fails as an X error that polling reads as "not yet", while the client window answers
    throughout, hidden and shown again."""
    app = d.launch()
    win = d.main_window(app)
    d.wait_document("/portfolio")
    root = d.x.parent(d.x.parent(win))
    frame = d.x.parent(win)
    check(frame != root and d.x.is_mapped(frame), f"window {win:#x} has no frame")
    for round in range(3):
        hide(d, win)
        wait_for("the frame to be destroyed", lambda: frame not in d.x._tree())
        check(poll_outcome(lambda: d.x.info(frame)).startswith("timed out"),
              f"polling the destroyed frame {frame:#x}: {poll_outcome(lambda: d.x.info(frame))}")
        second = d.launch(log_name=f"vantro-show-{round}.log")
        wait_for("the window to be shown again", lambda: d.x.is_mapped(win))
        second.wait(10)
        frame = wait_for("the new frame", lambda: (p := d.x.parent(win)) != root and p)
    quit_normally(d, app)
