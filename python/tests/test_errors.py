"""Every error class from a real case, the library's messages, and closing."""
import errno
import os
import pty
import select
import subprocess
import sys
import textwrap
import time
import warnings

import pytest

import legendkit
from conftest import cln_bytes as cb

NOT_A_LEGEND = "图例文件类型非法,无法打开!"


def damaged_file(path):
    """Two points; the second one's data record lies outside the item data
    area, so it can never be read."""
    items = [cb.Item(cb.point_record(), primary=b"ok", code=1),
             cb.Item(cb.point_record(), primary=b"lost", code=2, data_offset=4000)]
    data = bytearray(cb.legend(items))
    path.write_bytes(bytes(data))
    return path


def test_missing_file(tmp_path):
    with pytest.raises(legendkit.FileMissingError) as caught:
        legendkit.open(tmp_path / "none.CLN")
    e = caught.value
    assert isinstance(e, FileNotFoundError) and isinstance(e, legendkit.LegendError)
    assert e.outcome == legendkit.Outcome.NO_FILE and e.message_id is None
    assert e.path == str(tmp_path / "none.CLN")
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("content", [b"", b"GIF89a", b"QELX" + bytes(60), cb.file_header(version=1) + bytes(60)])
def test_not_a_legend(content, tmp_path):
    path = tmp_path / "picture.CLN"
    path.write_bytes(content)
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # the exception carries the message, no warning
        with pytest.raises(legendkit.NotALegendError) as caught:
            legendkit.open(path, readonly=False)
    e = caught.value
    assert e.outcome == legendkit.Outcome.NOT_A_LEGEND
    assert (e.message_id, e.message) == (2, NOT_A_LEGEND)
    assert path.read_bytes() == content


def test_a_handler_sees_the_messages_of_failures_too(tmp_path):
    path = tmp_path / "picture.CLN"
    path.write_bytes(b"GIF89a")
    seen = []
    previous = legendkit.set_message_handler(seen.append)
    try:
        with pytest.raises(legendkit.NotALegendError):
            legendkit.open(path)
    finally:
        assert legendkit.set_message_handler(previous) == seen.append
    assert seen == [legendkit.Message(2, NOT_A_LEGEND, 0)]
    assert not seen[0].is_question


def test_cannot_open_a_folder(tmp_path):
    folder = tmp_path / "folder.CLN"
    folder.mkdir()
    with pytest.raises(legendkit.CannotOpenError) as caught:
        legendkit.open(folder)
    e = caught.value
    assert isinstance(e, OSError) and e.errno == errno.EISDIR
    assert e.outcome == legendkit.Outcome.CANNOT_OPEN
    assert e.outcome_reason == legendkit.OutcomeReason.IS_A_DIRECTORY
    assert str(e) == f"{folder}: the file cannot be opened: is a directory"


def test_a_lock_of_another_program_is_named(demo, tmp_path):
    import fcntl

    path = tmp_path / "held.CLN"
    path.write_bytes(demo.read_bytes())
    # A plain POSIX write lock of another program keeps a load out.
    with open(path, "r+b") as holder:
        fcntl.lockf(holder, fcntl.LOCK_EX)
        with pytest.raises(legendkit.CannotOpenError) as caught:
            legendkit.open(path, readonly=False)
    e = caught.value
    assert e.outcome_reason == legendkit.OutcomeReason.LOCKED and e.errno == errno.EBUSY
    assert str(e) == f"{path}: the file cannot be opened: another program or legend holds a lock on the file"
    # A file with a second name is rewritten in place, which waits for a
    # viewer's read lock; the save says why it met one.
    os.link(path, tmp_path / "second.CLN")
    legend = legendkit.open(path, readonly=False)
    legend.sort(descending=True)
    with open(path, "rb") as viewer:
        fcntl.lockf(viewer, fcntl.LOCK_SH)
        with pytest.raises(legendkit.CannotWriteError) as caught:
            legend.save()
    e = caught.value
    assert e.outcome_reason == legendkit.OutcomeReason.LOCKED
    assert str(e) == (f"{path}: the legend could not be written: another program or legend holds a lock on "
                      "the file (a file with several names, or in a folder where no new file can be made, is "
                      "rewritten in place, which waits for other holders)")
    legend.save()
    legend.close()


def test_a_loop_of_links_is_not_a_regular_file(tmp_path):
    os.symlink("b.CLN", tmp_path / "a.CLN")
    os.symlink("a.CLN", tmp_path / "b.CLN")
    said = "not a regular file"
    for readonly in (True, False):
        with pytest.raises(legendkit.CannotOpenError) as caught:
            legendkit.open(tmp_path / "a.CLN", readonly=readonly)
        e = caught.value
        assert e.outcome_reason == legendkit.OutcomeReason.NOT_A_REGULAR_FILE
        assert str(e) == f"{tmp_path / 'a.CLN'}: the file cannot be opened: {said}"
    legend = legendkit.new()
    with pytest.raises(legendkit.CannotWriteError) as caught:
        legend.save_as(tmp_path / "a.CLN")
    assert caught.value.outcome_reason == legendkit.OutcomeReason.NOT_A_REGULAR_FILE
    assert str(caught.value).endswith(f"the legend could not be written: {said}")
    legend.close(discard=True)
    assert sorted(os.listdir(tmp_path)) == ["a.CLN", "b.CLN"]


def test_outcomes_and_reasons_print_by_name():
    assert str(legendkit.Outcome.DAMAGED) == "Outcome.DAMAGED"
    assert f"{legendkit.Outcome.DAMAGED}" == "Outcome.DAMAGED"
    assert f"{legendkit.Outcome.DAMAGED:d}" == "3" and legendkit.Outcome.DAMAGED == 3
    assert str(legendkit.OutcomeReason.LOCKED) == "OutcomeReason.LOCKED"
    assert legendkit.OutcomeReason.DISK_FULL.text == "no space left on the device"


UNREADABLE = textwrap.dedent(
    """
    import sys, legendkit
    try:
        legendkit.open(sys.argv[1])
    except legendkit.CannotOpenError as e:
        print(e.outcome.name, e.message_id, e.message)
    """
)


def test_cannot_open_an_unreadable_file(demo):
    """A file the user may not read (run as an unprivileged user, since
    root reads everything)."""
    import tempfile

    folder = tempfile.mkdtemp(prefix="legendkit-")
    try:
        os.chmod(folder, 0o755)
        path = os.path.join(folder, "secret.CLN")
        with open(path, "wb") as f:
            f.write(demo.read_bytes())
        os.chmod(path, 0)
        kwargs = {"user": 65534} if os.geteuid() == 0 else {}
        try:
            probe = subprocess.run([sys.executable, "-c", "import legendkit"], capture_output=True,
                                   env=dict(os.environ), **kwargs)
        except PermissionError:  # an interpreter in a folder only its owner may enter
            probe = None
        if probe is None or probe.returncode != 0:
            pytest.skip("the module cannot be imported by an unprivileged user from here")
        result = subprocess.run([sys.executable, "-c", UNREADABLE, path], capture_output=True,
                                text=True, env=dict(os.environ), **kwargs)
        assert result.returncode == 0, result.stderr
        assert result.stdout.split() == ["CANNOT_OPEN", "1", "读取图例,打不开图例文件(SECRET.CLN)!"]
    finally:
        os.chmod(path, 0o600)
        os.unlink(path)
        os.rmdir(folder)


NO_BACKUP = textwrap.dedent(
    """
    import sys, warnings, legendkit
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        legend = legendkit.open(sys.argv[1], readonly=False)
    print(legend.outcome, legend.outcome_reason, len(legend.items))
    print(*[str(w.message) for w in seen], sep="\\n")
    legend.close()
    """
)


def test_a_legend_without_a_backup_opens_and_says_why(demo):
    """A folder the user may not write, holding a file the user may: the
    legend loads, but its backup copy cannot be made (run as an
    unprivileged user, since root writes everywhere)."""
    import tempfile

    folder = tempfile.mkdtemp(prefix="legendkit-")
    path = os.path.join(folder, "roads.CLN")
    try:
        with open(path, "wb") as f:
            f.write(demo.read_bytes())
        os.chmod(path, 0o666)
        os.chmod(folder, 0o555)
        kwargs = {"user": 65534} if os.geteuid() == 0 else {}
        try:
            result = subprocess.run([sys.executable, "-c", NO_BACKUP, path], capture_output=True,
                                    text=True, env=dict(os.environ), **kwargs)
        except PermissionError:  # an interpreter in a folder only its owner may enter
            pytest.skip("the module cannot be run by an unprivileged user from here")
        if "ModuleNotFoundError" in result.stderr or "Permission denied" in result.stderr:
            pytest.skip("the module cannot be imported by an unprivileged user from here")
        assert result.returncode == 0, result.stderr
        lines = result.stdout.splitlines()
        assert lines[0] == "Outcome.OK OutcomeReason.NO_BACKUP 9"
        assert lines[1] == (f"legendkit message 0: {path}: loaded, but no backup copy {path}~ "
                            "could be written")
        assert sorted(os.listdir(folder)) == ["roads.CLN"]
    finally:
        os.chmod(folder, 0o755)
        os.unlink(path)
        os.rmdir(folder)


def test_damaged_file(tmp_path):
    path = damaged_file(tmp_path / "damaged.CLN")
    with pytest.raises(legendkit.DamagedLegendError) as caught:
        legendkit.open(path)
    e = caught.value
    assert e.outcome == legendkit.Outcome.DAMAGED
    assert e.damaged_items == (1,) and e.damaged_classes == () and not e.class_section_lost
    assert str(e) == (f"{path}: the legend is damaged: item-record-out-of-bounds at offset 606: item 1: "
                      "record at data offset 4000 of 102 bytes runs past the item data area "
                      "(204 bytes) or the file")

    seen = []
    previous = legendkit.set_message_handler(seen.append)
    try:
        legend = legendkit.open(path, allow_damaged=True)
    finally:
        legendkit.set_message_handler(previous)
    assert legend.outcome == legendkit.Outcome.DAMAGED
    assert [m.id for m in seen] == [0] and "item-record-out-of-bounds at offset 606" in seen[0].text
    assert [i.code for i in legend.items] == [1, 2]
    assert legend.items[0].graphic == bytes(94)
    with pytest.raises(legendkit.DamagedLegendError):
        legend.items[1].graphic
    with pytest.raises(legendkit.DamagedLegendError):
        legend.items[1].attributes["x"]
    with pytest.raises(legendkit.DamagedLegendError):
        legend.to_dict()

    out = tmp_path / "saved.CLN"
    with pytest.raises(legendkit.UnreachableDataError) as caught:
        legend.save_as(out)
    e = caught.value
    assert isinstance(e, legendkit.CannotWriteError) and isinstance(e, legendkit.DamagedLegendError)
    assert e.outcome == legendkit.Outcome.DATA_UNREACHABLE
    assert not out.exists()
    del legend.items[1]
    legend.save_as(out)
    legend.close()
    with legendkit.open(out) as saved:
        assert [i.code for i in saved.items] == [1]


@pytest.mark.parametrize(
    "cut, items, classes, section_lost, said",
    [
        # The last class's attribute block runs past the end of the file.
        (3, (), (6,), False, "class-block-past-end at offset 602: class 1: attribute block of 10 "
         "bytes at offset 648 runs past the end of the file"),
        # The class records themselves are cut short.
        (len(cb.att_block(b"", b"aa")) * 2 + 80, (), (), True,
         "class-table-past-end at offset 451: class count 2 needs class records up to offset 638, "
         "the file holds 558 bytes"),
    ],
)
def test_damage_to_the_classes_is_named(cut, items, classes, section_lost, said, tmp_path):
    data = cb.legend([cb.Item(cb.point_record(), primary=b"ok", code=1)],
                     [cb.Class(5, cb.att_block(b"", b"aa")), cb.Class(6, cb.att_block(b"", b"bb"))])
    path = tmp_path / "classes.CLN"
    path.write_bytes(data[:-cut])
    with pytest.raises(legendkit.DamagedLegendError) as caught:
        legendkit.open(path)
    e = caught.value
    assert (e.damaged_items, e.damaged_classes, e.class_section_lost) == (items, classes, section_lost)
    assert str(e).endswith(said), str(e)


def test_classes_read_from_inside_a_damaged_record_are_not_taken(tmp_path):
    # The last item's length is -1: what follows the first record is that
    # item's record, not the class section.
    data = cb.legend([cb.Item(cb.point_record(), code=1), cb.Item(cb.point_record(), code=2, data_length=-1)],
                     [cb.Class(n, name=b"class-%d" % n) for n in (10, 20, 30)])
    path = tmp_path / "last.CLN"
    path.write_bytes(data)
    with pytest.raises(legendkit.DamagedLegendError) as caught:
        legendkit.open(path)
    e = caught.value
    assert (e.damaged_items, e.damaged_classes, e.class_section_lost) == ((1,), (), True)
    with legendkit.open(path, allow_damaged=True) as legend:
        assert len(legend.classes) == 0


def test_damaged_file_warns_without_a_handler(tmp_path):
    path = damaged_file(tmp_path / "damaged.CLN")
    with pytest.warns(legendkit.LegendWarning) as caught:
        legend = legendkit.open(path, allow_damaged=True)
    assert caught[0].message.message.id == 0
    legend.close(discard=True)


def test_read_only_save(demo):
    before = demo.read_bytes()
    legend = legendkit.open(demo)
    legend.items[0].code = 42
    with pytest.raises(legendkit.ReadOnlyError) as caught:
        legend.save()
    e = caught.value
    assert isinstance(e, legendkit.CannotWriteError)
    assert e.outcome == legendkit.Outcome.READ_ONLY and e.message_id == 3
    assert "DEMO.CLN" in e.message
    assert legend.changed and legend.readonly
    assert demo.read_bytes() == before
    with pytest.raises(legendkit.ReadOnlyError):
        legend.save_as(demo)  # its own file under its own name
    assert demo.read_bytes() == before
    legend.close(discard=True)


def test_cannot_write_says_why(demo, tmp_path):
    reasons = legendkit.OutcomeReason
    with legendkit.open(demo) as legend:
        for target, reason, said, code in [
            (tmp_path / "no" / "such" / "dir.CLN", reasons.NO_SUCH_FOLDER, "no such folder", errno.ENOENT),
            (tmp_path, reasons.IS_A_DIRECTORY, "is a directory", errno.EISDIR),
        ]:
            with pytest.raises(legendkit.CannotWriteError) as caught:
                legend.save_as(target)
            e = caught.value
            assert e.outcome == legendkit.Outcome.CANNOT_WRITE and e.message_id == 3
            assert e.outcome_reason == reason and e.errno == code
            assert str(e) == f"{target}: the legend could not be written: {said}"
            assert legend.outcome_reason == reason
        assert legend.path == str(demo)


def test_a_save_over_another_programs_version_keeps_it_and_says_so(demo, tmp_path):
    """Another program replaces the file after the load (as an editor's
    save does): the save keeps that version beside the file, warns, and
    writes; the next save has nothing more to keep."""
    theirs = tmp_path / "theirs.CLN"
    theirs.write_bytes(demo.read_bytes()[:-1] + b"x")
    kept = tmp_path / "demo.CLN.other~"
    legend = legendkit.open(demo, readonly=False)
    os.replace(theirs, demo)
    with pytest.warns(legendkit.LegendWarning, match=r"another program had replaced the file"):
        legend.save()
    assert legend.outcome == legendkit.Outcome.OK
    assert legend.outcome_reason == legendkit.OutcomeReason.OTHER_VERSION_KEPT
    assert kept.read_bytes().endswith(b"x")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        legend.save()
    assert legend.outcome_reason == legendkit.OutcomeReason.NONE
    legend.close()


def test_an_interrupted_save_in_place_is_put_back_and_said(demo):
    """The file damaged and, beside it, the complete journal of the version
    before a save in place that was killed: the next open puts that version
    back, warns, and removes the journal."""
    import struct

    before = demo.read_bytes()
    st = os.stat(demo)
    journal = demo.parent / (".legend-%x-%x.journal" % (st.st_dev, st.st_ino))
    name = demo.name.encode()
    # (Birth time 0: not known, as where the system keeps none.)
    journal.write_bytes(b"LKJOURN2" + struct.pack("<QQqqqIIQ", st.st_dev, st.st_ino, len(before),
                                                  st.st_mtime_ns, 0, len(name), 0x454E4F44, 0)
                        + name + before)
    with open(demo, "r+b") as f:
        f.write(b"\xee" * 40)
    with pytest.warns(legendkit.LegendWarning, match=r"interrupted save"):
        legend = legendkit.open(demo)
    assert legend.outcome_reason == legendkit.OutcomeReason.JOURNAL_RESTORED
    assert len(legend.items) > 0
    legend.close()
    assert demo.read_bytes() == before
    assert not journal.exists()


def test_leaving_a_with_block_of_a_read_only_legend_with_edits_gives_the_way_out(demo):
    with pytest.raises(legendkit.UnsavedChangesError) as caught:
        with legendkit.open(demo) as legend:
            legend.items[0].code = 5
    assert "save_as()" in str(caught.value) and "close(discard=True)" in str(caught.value)
    assert "save()" not in str(caught.value).replace("save_as()", "")
    legend.close(discard=True)
    with pytest.raises(legendkit.UnsavedChangesError) as caught:
        with legendkit.open(demo, readonly=False) as legend:
            legend.items[0].code = 5
    assert "save() it" in str(caught.value)
    legend.close(discard=True)


def test_unnamed_legend_needs_a_name():
    legend = legendkit.new()
    legend.items.append("point")
    with pytest.raises(legendkit.LegendError):
        legend.save()
    with pytest.raises(ValueError):
        legend.save_as("/tmp/NONAME.CLN")
    legend.close(discard=True)


def test_close_never_drops_changes_unasked(tmp_path):
    legend = legendkit.new()
    legend.items.append("point", code=1)
    with pytest.raises(legendkit.UnsavedChangesError):
        legend.close()
    assert not legend.closed
    legend.save_as(tmp_path / "saved.CLN")
    legend.close()
    assert legend.closed
    legend.close()  # twice is fine
    with pytest.raises(ValueError):
        legend.items
    with pytest.raises(ValueError):
        legend.save()

    with pytest.raises(legendkit.UnsavedChangesError):
        with legendkit.open(tmp_path / "saved.CLN") as again:
            again.items[0].code = 2
    again.close(discard=True)

    # An exception inside the block drops the changes and is not hidden.
    with pytest.raises(KeyError):
        with legendkit.open(tmp_path / "saved.CLN", readonly=False) as again:
            again.items[0].code = 3
            raise KeyError("boom")
    assert again.closed
    with legendkit.open(tmp_path / "saved.CLN") as again:
        assert again.items[0].code == 1


@pytest.mark.parametrize(
    "document, pointer",
    [
        ({"format": "legendkit-cln", "version": 1, "items": [{"type": "point", "code": 2**40}]}, "/items/0/code"),
        ({"format": "legendkit-cln", "version": 1, "items": [{"type": "point", "colour": 1}]}, "/items/0/colour"),
        ({"format": "legendkit-cln", "version": 1, "items": [{"code": 1}]}, "/items/0/type"),
        ({"format": "other", "version": 1}, "/format"),
        ({"format": "legendkit-cln", "version": 1, "codePage": "no-such-page"}, "/codePage"),
        ({"format": "legendkit-cln", "version": 1, "items": [{"type": "point", "code": 1.5j}]}, "/items/0/code"),
        ({"format": "legendkit-cln", "version": 1, 3: "x"}, "document"),
        ([1, 2], "document"),
    ],
)
def test_from_dict_refuses_a_bad_document(document, pointer):
    with pytest.raises(legendkit.DocumentError) as caught:
        legendkit.from_dict(document)
    assert isinstance(caught.value, ValueError)
    assert caught.value.pointer == pointer


SCRIPT = textwrap.dedent(
    """
    import gc, os, sys, legendkit
    folder = sys.argv[1]
    picture = os.path.join(folder, "picture.CLN")
    open(picture, "wb").write(b"GIF89a")
    try:
        legendkit.open(picture, readonly=False)
    except legendkit.NotALegendError:
        pass
    legend = legendkit.open(sys.argv[2])
    legend.items[0].code = 9
    try:
        legend.save()
    except legendkit.ReadOnlyError:
        pass
    try:
        legend.close()
    except legendkit.UnsavedChangesError:
        pass
    named = legendkit.open(sys.argv[2], readonly=False)
    named.items[0].code = 8
    del legend, named  # dropped with unsaved changes: nobody is asked
    gc.collect()
    print("done")
    """
)


def test_no_message_reaches_a_terminal(demo, tmp_path):
    """Run with a terminal on every standard stream: nothing is asked, nothing
    of the library's is written, the changed legends are not saved."""
    before = demo.read_bytes()
    master, slave = pty.openpty()
    env = dict(os.environ)
    process = subprocess.Popen([sys.executable, "-c", SCRIPT, str(tmp_path), str(demo)],
                               stdin=slave, stdout=slave, stderr=slave, env=env, close_fds=True)
    os.close(slave)
    output = b""
    # Read until the terminal reports the end (EIO once the script's side is
    # closed): stopping when the process is seen to have exited could leave
    # its last output unread in the terminal's buffer.
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 1)
        if not ready:
            continue
        try:
            chunk = os.read(master, 4096)
        except OSError:
            break
        if not chunk:
            break
        output += chunk
    os.close(master)
    try:
        status = process.wait(timeout=max(1.0, deadline - time.monotonic()))
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        pytest.fail(f"the script waited for an answer; it wrote {output!r}")
    assert status == 0, output
    assert output.decode("utf-8", "replace").split() == ["done"]
    assert demo.read_bytes() == before


def test_paths_the_library_cannot_take(demo, tmp_path):
    long_name = tmp_path / ("x" * (260 - len(str(tmp_path))) + ".CLN")
    with pytest.raises(ValueError):
        legendkit.open(long_name)
    noname = tmp_path / "noname.cln"
    noname.write_bytes(demo.read_bytes())
    with pytest.raises(legendkit.LegendError) as caught:
        legendkit.open(noname)
    assert "NONAME.CLN" in str(caught.value)
    with legendkit.open(demo) as legend:
        with pytest.raises(ValueError):
            legend.save_as(long_name)
        with pytest.raises(TypeError):
            legend.save_as(12)
    assert sorted(os.listdir(tmp_path)) == ["demo.CLN", "noname.cln"]
