#!/usr/bin/env python3
"""Protocol fuzzer: the real server on its embedded database with the demo shop, fed mutated
terminal dialogues over TCP on loopback.

Every dialogue starts from a terminal's real exchange (the lines the tests send) and is then
mutated: bytes that are not UTF-8, over-long lines, a line cut mid-way, the connection
dropped at any step, tags lost or doubled, numbers out of range. After every batch the
server must still answer TESTCONNECTION, its database must pass PRAGMA integrity_check and
no document may be half-completed: lines, serial numbers or payments changed on a document
that never reached a completed state.

    fuzz/protocol_fuzz.py --server build/zldrserver [--dialogues N] [--batch B] [--workers W] [--seed S]

Exits 0 when every check held, 1 at the first broken one (the batch's dialogues are written
to the report folder), 2 on bad arguments.
"""

import argparse
import concurrent.futures
import os
import random
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time

MAX_LINE = 16384  # the listener's line limit
WIRE_DATE = "05.03.2024 14:07:09"
STORED_DATE = "2024-03-05 14:07:09"
DEVICES = ["357", "358"]
COMPLETED = ("ЗАВЕРШЕН", "НАДОРАБОТКУ")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    def __init__(self, binary, home):
        self.binary, self.home = binary, home
        self.port = free_port()
        os.makedirs(os.path.join(home, "INI"), exist_ok=True)
        with open(os.path.join(home, "INI", "zldrserver.ini"), "wb") as f:
            f.write(("[fmMain]\r\nPORT=%d\r\nchAutoOpenPort=1\r\nDRIVER=SQLITE\r\nDATABASE=TSD_DEPOT\r\n" % self.port).encode())
        env = dict(os.environ)
        env.pop("INVOCATION_ID", None)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        self.out = open(os.path.join(home, "server.out"), "wb")
        # The demo shop first: its goods, staff and prepared documents are what the dialogues meet.
        demo = subprocess.run([binary, "--home", home, "--demo-data"], stdout=self.out, stderr=subprocess.STDOUT,
                              env=env, timeout=300)
        if demo.returncode != 0:
            raise RuntimeError("--demo-data failed with status %d" % demo.returncode)
        self.proc = subprocess.Popen([binary, "--home", home, "--headless"], stdout=self.out, stderr=subprocess.STDOUT, env=env)

    @property
    def database(self):
        return os.path.join(self.home, "DB", "TSD_DEPOT.sqlite")

    def log(self):
        text = b""
        folder = os.path.join(self.home, "LOG")
        if os.path.isdir(folder):
            for name in sorted(os.listdir(folder)):
                with open(os.path.join(folder, name), "rb") as f:
                    text += f.read()
        return text.decode("utf-8", "replace")

    def wait_ready(self, timeout=90):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("the server ended at start: %s" % self.proc.returncode)
            log = self.log()
            if "service ОТКРЫТ" in log and ": YES\r\n" in log:
                return
            time.sleep(0.1)
        raise RuntimeError("the server never became ready:\n" + self.log()[-2000:])

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(60)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.out.close()
        return self.proc.returncode


# ---- the data the dialogues work on ------------------------------------------------------

def seed_catalogue(db):
    db.executescript("""
        insert into GOODS (IDN, NAME, ARTICUL) values ('G1', 'Товар G1', 'ART-001'), ('G2', 'Товар G2', null),
            ('G3', 'Товар G3', 'ART-003'), ('W1', 'Весовой', 'WEIGHT-1');
        insert into BARCODES (IDN, BARCODE) values ('G1', '4820000000011'), ('G2', '4820000000028'),
            ('W1', '2200123400000');
        insert into DEV (IDN, PRF) values ('357', 'ТДАА'), ('358', 'ТДАБ');
        -- Every document that ever reached a completed state, written in the server's own
        -- transaction: a completion rolled back leaves no row here either.
        create table FUZZ_DONE (TYPE, DATE, NUMBER);
        create trigger FUZZ_DONE_U after update of STATUS on DOC_HEADER when new.STATUS in ('ЗАВЕРШЕН', 'НАДОРАБОТКУ')
            begin insert into FUZZ_DONE values (new.TYPE, new.DATE, new.NUMBER); end;
        create trigger FUZZ_DONE_I after insert on DOC_HEADER when new.STATUS in ('ЗАВЕРШЕН', 'НАДОРАБОТКУ')
            begin insert into FUZZ_DONE values (new.TYPE, new.DATE, new.NUMBER); end;
        -- The document lines as they were before any terminal: the demo's, then each batch's.
        create table FUZZ_SEED_LINE as select * from DOC_LINE;
    """)
    db.commit()


def demo_documents(db):
    """The demo shop's documents, as the dialogues name them."""
    docs = []
    for kind, date, number, status, dev in db.execute("select TYPE, DATE, NUMBER, STATUS, IDDEV from DOC_HEADER"):
        wire = "%s.%s.%s %s" % (date[8:10], date[5:7], date[0:4], date[11:19])
        docs.append((kind, number, status, dev or "357", wire))
    return docs


def seed_documents(db, batch):
    """Fresh documents in every work state for one batch: the earlier ones are used up."""
    docs = []
    states = [("ПРИХОД", "ВРАБОТЕ", "357"), ("РАСХОД", "НОВЫЙ", None), ("ЗАКАЗ", "ВРАБОТЕ", "357"),
              ("ИНВЕНТАРИЗАЦИЯ", "ВРАБОТЕ", "358"), ("ПРИХОД", "СБОРКА", "358"), ("ПЕРЕМЕЩЕНИЕ", "НОВЫЙ", None)]
    for k, (kind, status, dev) in enumerate(states):
        number = "B%d-%d" % (batch, k)
        db.execute("insert into DOC_HEADER (TYPE, DATE, NUMBER, STATUS, IDDEV, TRADEPOINT) values (?, ?, ?, ?, ?, ?)",
                   (kind, STORED_DATE, number, status, dev, "МАГАЗИН 1" if k % 2 else None))
        for line, goods in ((1, "G1"), (2, "G2")):
            db.execute("insert into DOC_LINE (TYPE, DATE, NUMBER, LINENUM, IDN, COUNT_PLAN, COUNT_FACT, PRICE_RETAIL) "
                       "values (?, ?, ?, ?, ?, 5, 0, 9.99)", (kind, STORED_DATE, number, line, goods))
        docs.append((kind, number, status, dev or "357", WIRE_DATE))
    db.execute("insert into FUZZ_SEED_LINE select * from DOC_LINE where NUMBER like ?", ("B%d-%%" % batch,))
    db.commit()
    return docs


DONE = """not exists (select 1 from FUZZ_DONE d where d.TYPE = {0}.TYPE and d.DATE = {0}.DATE and d.NUMBER = {0}.NUMBER)"""
HALF_STORED = ("select 'serial numbers', s.TYPE, s.NUMBER from DOC_LINE_SN s where " + DONE.format("s") +
               " union all select 'payments', p.TYPE, p.NUMBER from DOC_HEADER_PAY p where " + DONE.format("p") +
               " union all select 'lines', l.TYPE, l.NUMBER from (select * from DOC_LINE except select * from"
               " FUZZ_SEED_LINE) l where " + DONE.format("l") +
               " union all select 'lines lost', l.TYPE, l.NUMBER from FUZZ_SEED_LINE l where " + DONE.format("l") +
               " and not exists (select 1 from DOC_LINE k where k.TYPE = l.TYPE and k.DATE = l.DATE"
               " and k.NUMBER = l.NUMBER and k.LINENUM = l.LINENUM)")


def check_database(path):
    """Problems found in the database file, or an empty list."""
    db = sqlite3.connect("file:%s?mode=ro" % path, uri=True, timeout=30)
    try:
        problems = []
        rows = db.execute("pragma integrity_check").fetchall()
        if rows != [("ok",)]:
            problems.append("integrity_check: %r" % rows[:5])
        for what, kind, number in db.execute(HALF_STORED).fetchall()[:10]:
            problems.append("half-completed document %s %s: %s without its completion" % (kind, number, what))
        return problems
    finally:
        db.close()


# ---- the dialogues -----------------------------------------------------------------------

def tags(**fields):
    return "".join("<%s>%s</%s>" % (k, v, k) for k, v in fields.items())


def templates(docs, rng):
    """Real dialogues, as (command line, request lines), on this batch's documents."""
    kind, number, status, dev, date = rng.choice(docs)
    head = dict(TYPE=kind, DATE=date, NUMBER=number, IDDEV=dev)
    line1 = tags(LINENUM=1, IDN="G1", COUNT_PLAN=5, COUNT_FACT=4, PRICE_RETAIL="9.99", CMT="недостача")
    line3 = tags(LINENUM=3, IDN="G3", COUNT_FACT="2,5", PRICE_RETAIL="12.5", NEW_GOODS=1, CODE_PERSONAL_INS=15)
    sn = tags(LINENUM=1, SN_GOODS="SN-1", COUNT_FACT=2, STORY=1)
    pay = tags(IDN_PAY="1", SUMPAY="10,5", TYPEPAY="1")
    complete = tags(STATUS=rng.choice(COMPLETED), NAME="Иванов", **head)
    return [
        ("TESTCONNECTION", []),
        ("TESTCONNECTION_" + dev, []),
        ("TESTCONNECTION_DEVPRF_" + dev, []),
        ("GETNEWDOC_" + dev, ["<STATUSNULL>"]),
        ("1100GETNEWDOC_" + dev, ["<ADDRESSIN>МАГАЗИН 1</ADDRESSIN><ADDRESSOUT></ADDRESSOUT>", "<STATUSNULL>"]),
        ("GETNEWDOCBAR_" + dev, ["<STATUSNULL>"]),
        ("SETDOCSTATUS_" + dev, [tags(STATUS="ВРАБОТЕ", NAME="Петров", DT_INWROK="05.03.2024 15:00:00", USERIDN="U1", **head)]),
        ("SETDOCSTATUS_" + dev, [tags(STATUS="НОВЫЙ", **head)]),
        ("SETDOCSTATUS_" + dev, [complete, "<COUNT>2</COUNT>", line1, line3, "<COUNT>1</COUNT>", sn,
                                 "<COUNT>0</COUNT>", "<COUNT>0</COUNT>", "<COUNT>1</COUNT>", pay]),
        ("SETDOCSTATUS_" + dev, [complete, "<COUNT>0</COUNT>"]),
        ("SETDOCOKSTATUS_" + dev, [tags(**head)]),
        ("ASSEMBL_" + dev, [tags(STATUS="СБОРКА", **head)]),
        ("GETNEWPRICEFORNEW_DOC_" + dev, [tags(IDN="G1"), tags(IDN="G2"), tags(IDN="nope")]),
        ("GETNEWPRICEGOODS_" + dev, [tags(IDN="G1")]),
        ("GETNEWPRICEFORDOC_" + dev, [tags(**head)]),
        ("GOODS_LOAD_BARCODES_" + dev, [tags(BARCODES="4820000000011")]),
        ("GOODS_LOAD_BARCODES25_" + dev, [tags(BARCODES25="22")]),
        ("GOODS_LOAD_IDN_" + dev, [tags(IDN="G2")]),
        ("GOODS_LOAD_ARTICUL_" + dev, [tags(ARTICUL="ART-001")]),
        ("GOODS_PRICECHECK_" + dev, [tags(BARCODE="4820000000011")]),
        ("GETGOODSBYNAME_" + dev, [tags(NAME="Товар")]),
        ("GET_GOODS_LEFTOVER_" + dev, [tags(IDN="G1")]),
        ("GET_GOODS_INV_" + dev, [tags(**head)]),
        ("GET_PIN_" + dev, [tags(PIN="1234")]),
        ("GET_CAN_RETURN_" + dev, [tags(IDN="G1")]),
        ("SNSTORY_" + dev, [tags(SN_GOODS="SN-1")]),
        ("GETGOODS_LIFE_" + dev, [tags(IDN="G1")]),
        ("SETNEWLIFE_" + dev, [tags(IDN="G1", DATE_LIFE=WIRE_DATE)]),
        ("GETNEWPACK_" + dev, [tags(**head)]),
        ("PACK_" + dev, []),
        ("GOODS_" + dev, []),
        ("UNITS_" + dev, []),
        ("WAREHOUSE_" + dev, []),
        ("PERSONAL_" + dev, []),
        ("WARDEF", []),
        ("NEW_DOC_HEADER_IN_" + dev, [tags(TYPE="ПРИХОД", IDDEV=dev)]),
        ("<LOGIN_PERSONAL>1</LOGIN_PERSONAL>", []),
    ]


BAD_BYTES = [b"\xff", b"\xfe\xff", b"\xc3", b"\xc0\xaf", b"\xed\xa0\x80", b"\xf4\x90\x80\x80", b"\x00", b"\x1b[2J",
             b"\r", b"\t", b"'; drop table GOODS; --", b"%s%n", b"\xd0", "Ё".encode()]
NUMBERS = ["-1", "0", "99999999999999999999", "1e308", "NaN", "2,5,5", "", " ", "0x10", "-0", "1.5", "2147483648"]


def mutate_line(line, rng):
    b = line.encode("utf-8")
    choice = rng.randrange(10)
    if choice == 0 and b:  # bytes that are not UTF-8
        at = rng.randrange(len(b) + 1)
        return b[:at] + rng.choice(BAD_BYTES) + b[at:]
    if choice == 1:  # over the limit, or just under it
        size = rng.choice([MAX_LINE - 2, MAX_LINE - 1, MAX_LINE, MAX_LINE + 1, 4 * MAX_LINE])
        return (b * (size // max(len(b), 1) + 1))[:size] if b else b"A" * size
    if choice == 2 and b:  # a tag lost
        text = line
        at = text.find("<", rng.randrange(len(text)))
        return (text[:at] + text[text.find(">", at) + 1:]).encode() if at >= 0 and ">" in text[at:] else b
    if choice == 3:  # a number out of range or no number
        import re
        parts = re.split(r"(>[^<]*<)", line)
        values = [i for i, p in enumerate(parts) if p.startswith(">")]
        if values:
            parts[rng.choice(values)] = ">" + rng.choice(NUMBERS) + "<"
        return "".join(parts).encode()
    if choice == 4 and b:  # random bytes flipped
        ba = bytearray(b)
        for _ in range(rng.randint(1, 4)):
            ba[rng.randrange(len(ba))] = rng.randrange(256)
        return bytes(ba)
    if choice == 5:  # doubled
        return b + b
    if choice == 6 and b:  # cut short
        return b[: rng.randrange(len(b))]
    return b


def mutate(command, request, rng):
    """The dialogue's lines as bytes, and how the terminal ends it."""
    lines = [command.encode()] + [l.encode() for l in request]
    for _ in range(rng.choice([0, 1, 1, 2, 3])):
        i = rng.randrange(len(lines))
        lines[i] = mutate_line(lines[i].decode("utf-8", "replace"), rng)
    if rng.random() < 0.1 and len(lines) > 1:  # a line repeated, or one lost
        i = rng.randrange(1, len(lines))
        if rng.random() < 0.5:
            lines.insert(i, lines[i])
        else:
            del lines[i]
    if rng.random() < 0.05:  # garbage after the dialogue
        lines.append(bytes(rng.randrange(256) for _ in range(rng.randrange(64))))
    ending = rng.choice(["half-close", "half-close", "drop", "cut", "reset", "read-then-drop"])
    drop_at = rng.randrange(len(lines) + 1)
    return lines, ending, drop_at


def run_dialogue(port, lines, ending, drop_at, rng_seed):
    """Plays one dialogue; an error text when the server misbehaved (no greeting, a hang)."""
    rng = random.Random(rng_seed)
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    try:
        s.settimeout(30)
        greeting = b""
        while b"\n" not in greeting:
            chunk = s.recv(64)
            if not chunk:
                return "closed before the greeting"
            greeting += chunk
        if not greeting.startswith(b"ZELDAR\r\n"):
            return "greeting %r" % greeting[:40]
        terminator = rng.choice([b"\r\n", b"\r\n", b"\n"])
        if ending in ("drop", "reset"):
            try:
                s.sendall(b"".join(l + terminator for l in lines[:drop_at]))
            except OSError:
                return None
            if ending == "reset":
                s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
            return None
        if ending == "cut":  # the last line stops mid-way, then the connection ends
            cut = lines[: drop_at + 1] if drop_at < len(lines) else lines
            data = b"".join(l + terminator for l in cut[:-1])
            data += cut[-1][: rng.randrange(len(cut[-1]) + 1)]
            try:
                s.sendall(data)
            except OSError:
                pass
            return None
        try:
            s.sendall(b"".join(l + terminator for l in lines))
            if ending != "read-then-drop":
                s.shutdown(socket.SHUT_WR)
        except OSError:
            return None  # the server ended the exchange early, as it may on bad input
        if ending == "read-then-drop":
            try:
                s.recv(rng.choice([1, 64, 4096]))
            except (ConnectionResetError, socket.timeout):
                pass
            return None
        # The server must end the exchange by itself now that the terminal has nothing more.
        deadline = time.time() + 60
        while time.time() < deadline:
            try:
                chunk = s.recv(65536)
            except ConnectionResetError:
                return None
            except socket.timeout:
                return "no end of the exchange within 30 s after the terminal stopped sending"
            if not chunk:
                return None
        return "the reply never ended"
    finally:
        s.close()


def test_connection(port):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(b"TESTCONNECTION\r\n")
        data = b""
        while True:
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
    return data == b"ZELDAR\r\nTESTCONNECTION\r\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--server", required=True)
    ap.add_argument("--dialogues", type=int, default=100000)
    ap.add_argument("--batch", type=int, default=500)
    ap.add_argument("--workers", type=int, default=16)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--report", default=None, help="folder for the failing batch (default: a temporary folder)")
    args = ap.parse_args()
    if args.dialogues <= 0 or args.batch <= 0 or args.workers <= 0:
        ap.error("counts must be positive")

    home = tempfile.mkdtemp(prefix="zldr-protofuzz-")
    server = Server(os.path.abspath(args.server), home)
    status = 0
    started = time.time()
    try:
        server.wait_ready()
        db = sqlite3.connect(server.database, timeout=30)
        seed_catalogue(db)
        demo = demo_documents(db)
        rng = random.Random(args.seed)
        done = batch = 0
        endings = {}
        with concurrent.futures.ThreadPoolExecutor(args.workers) as pool:
            while done < args.dialogues:
                docs = seed_documents(db, batch) + demo
                plays = []
                for _ in range(min(args.batch, args.dialogues - done)):
                    command, request = rng.choice(templates(docs, rng))
                    plays.append(mutate(command, request, rng) + (rng.randrange(1 << 30),))
                results = list(pool.map(lambda p: run_dialogue(server.port, *p), plays))
                for p in plays:
                    endings[p[1]] = endings.get(p[1], 0) + 1
                done += len(plays)
                problems = ["dialogue %d: %s" % (i, r) for i, r in enumerate(results) if r]
                if server.proc.poll() is not None:
                    problems.append("the server ended: status %s" % server.proc.returncode)
                elif not test_connection(server.port):
                    problems.append("no TESTCONNECTION answer after the batch")
                else:
                    problems += check_database(server.database)
                if problems:
                    report = args.report or os.path.join(home, "report")
                    os.makedirs(report, exist_ok=True)
                    with open(os.path.join(report, "batch-%d.txt" % batch), "wb") as f:
                        for i, (lines, ending, drop_at, _) in enumerate(plays):
                            f.write(b"--- dialogue %d: %s at %d\n" % (i, ending.encode(), drop_at))
                            f.write(b"\n".join(l[:300] for l in lines) + b"\n")
                    print("batch %d failed:\n  %s\nits dialogues: %s\nserver home: %s" %
                          (batch, "\n  ".join(problems[:20]), report, home), file=sys.stderr)
                    status = 1
                    break
                batch += 1
                if batch % 20 == 0:
                    print("%d dialogues, %.0f s" % (done, time.time() - started), file=sys.stderr, flush=True)
        db.close()
        print("%d mutated dialogues in %d batches, %.0f s; endings %s; server alive, TESTCONNECTION answered, "
              "integrity_check ok, no half-completed document after every batch" %
              (done, batch, time.time() - started, dict(sorted(endings.items()))) if status == 0 else
              "stopped after %d dialogues" % done)
    finally:
        code = server.stop()
        if status == 0:
            if code not in (0, None):
                print("the server ended with status %s at stop" % code, file=sys.stderr)
                status = 1
            shutil.rmtree(home, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
