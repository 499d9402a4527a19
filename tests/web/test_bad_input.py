"""Bad input to the web pages, as a table: each request is refused with a sentence (no PHP
trace), and the data disk stays as it was. Every case changes one thing of a request that is
accepted as a whole at the end, so each is refused for the reason it names."""

import html
import http.cookiejar
import re
import socket
import urllib.error
import urllib.parse
import urllib.request

from websetup import WebSetup, arguments, check, run, wait_for

TRACE = re.compile(r"Fatal error|Stack trace|Warning:|Notice:|Deprecated:|\.php on line|Uncaught")
REFUSED = object()  # the token of the session is replaced by a wrong one
TOKEN = object()  # the session's token, in a link


class Browser:
    """Cookies and the session's form token, as a browser keeps them."""

    def __init__(self, base):
        self.base = base
        self.opener = urllib.request.build_opener(
            urllib.request.HTTPCookieProcessor(http.cookiejar.CookieJar()), NoRedirect())
        page = self.request("GET", "capture.php")[1]
        self.token = re.search(r'name="token" value="([0-9a-f]+)"', page).group(1)

    def request(self, method, page, fields=None, headers=None):
        data = None
        url = self.base + page
        if fields is not None:
            encoded = urllib.parse.urlencode(fields, doseq=True)
            if method == "GET":
                url += "?" + encoded
            else:
                data = encoded.encode()
        try:
            with self.opener.open(urllib.request.Request(url, data=data, method=method, headers=headers or {}),
                                  timeout=60) as r:
                return r.status, r.read().decode(errors="replace")
        except urllib.error.HTTPError as e:
            return e.code, e.read().decode(errors="replace")


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None


def settings_form(**change):
    form = {"captureMode": "1", "captureDelay": "2000", "gpsOffset": "0", "alignPlanes": "0",
            "ramDisk": "0", "reflectance": "0", "saviL": "0.5", "paletteUpper": "200",
            "paletteLower": "50", "logEvents": "0", "language": "0"}
    form.update(change)
    return {k: v for k, v in form.items() if v is not None}


def recipes_form(slot=0, **change):
    form = {}
    for s in range(8):
        row = {"name": "NDVI" if s == 0 else "OFF", "palette": "default",
               "bands": ["720-10", "900-20", "*", "*"]}
        if s == slot:
            row.update(change)
        form[f"recipe[{s}][name]"] = row["name"]
        form[f"recipe[{s}][palette]"] = row["palette"]
        for b, band in enumerate(row["bands"]):
            form[f"recipe[{s}][bands][{b}]"] = band
    return form


def odd_names(web, browser, token):
    """Files the camera lists under names the pages do not expect: every one is shown in its
    place, the odd ones only as text, and a delete removes exactly the picture chosen."""
    images = web.data_disk("ZELJPGS")
    for odd in ["QVA00012 (1).JPG", "QVA13\nQVA14.JPG", "QVA00015.JPG"]:
        (images / odd).write_bytes(b"\xff\xd8 not much of a picture")
    # Erasing re-reads the image folder: the camera then lists the three files.
    browser.request("POST", "pictures.php", {"action": "erase", "token": token})
    entries = lambda: re.findall(r'<li( class="odd")?>(?:<a [^>]*>)?(?:<[^>]+>)*<span class="name">(\d+)\. ([^<]*)<',
                                 browser.request("GET", "pictures.php")[1])
    shown = wait_for(lambda: len(entries()) == 3 and entries(), 60, "the three files listed")
    check([(bool(o), n, html.unescape(t)) for o, n, t in shown] ==
          [(True, "1", "QVA00012 (1).JPG"), (False, "2", "QVA00015.JPG"), (True, "3", "QVA13?QVA14.JPG")],
          f"each name in its place: {shown}")
    status, _ = browser.request("POST", "pictures.php",
                                {"action": "delete", "name": "QVA00015.JPG", "number": "3", "token": token})
    check(status == 409, f"the number of another file is refused: {status}")
    status, _ = browser.request("POST", "pictures.php",
                                {"action": "delete", "name": "QVA00015.JPG", "number": "2", "token": token})
    check(status == 303, f"the picture chosen is deleted: {status}")
    check(sorted(p.name for p in images.iterdir() if p.name.startswith("QV")) ==
          ["QVA00012 (1).JPG", "QVA13\nQVA14.JPG"], "only that file is gone")


def main():
    args = arguments(__doc__)
    with WebSetup(args.bin, args.work) as web:
        browser = Browser(web.url)
        token = browser.token
        status, _ = browser.request("POST", "capture.php", {"token": token, "action": "take"})
        check(status == 303, f"a picture is taken: {status}")
        listed = lambda: list(dict.fromkeys(re.findall(r'class="name">\d+\. (QV[RA]\d{5}\.JPG)',
                                                         browser.request("GET", "pictures.php")[1])))
        name = wait_for(listed, 60, "the picture in the list")[0]

        # (what, method, page, fields, expected HTTP status, sentence expected)
        cases = [
            ("non-numeric interval", "POST", "settings.php", settings_form(captureDelay="abc"), 400,
             r"Interval \(ms\) must be a whole number"),
            ("interval beyond a 16-bit value", "POST", "settings.php", settings_form(captureDelay="40000"), 400,
             r"Interval \(ms\) must be between 0 and 32767"),
            ("negative distance", "POST", "settings.php", settings_form(gpsOffset="-1"), 400,
             r"must be between 0 and 255"),
            ("unknown capture mode", "POST", "settings.php", settings_form(captureMode="7"), 400,
             r"Capture mode cannot be 7"),
            ("unknown language", "POST", "settings.php", settings_form(language="9"), 400,
             r"Language cannot be 9"),
            ("soil factor above 1", "POST", "settings.php", settings_form(saviL="1.5"), 400,
             r"between 0\.0 and 1\.0"),
            ("processing level out of range", "POST", "settings.php", settings_form(alignPlanes="99"), 400,
             r"Background processing must be between 0 and 6"),
            ("palette limits crossed", "POST", "settings.php", settings_form(paletteLower="250"), 400,
             r"lower limit must not be above"),
            ("a setting missing", "POST", "settings.php", settings_form(reflectance=None), 400,
             r"Reflectance correction is missing"),
            ("a setting as a list", "POST", "settings.php",
             dict(settings_form(captureDelay=None), **{"captureDelay[]": ["1", "2"]}), 400,
             r"Interval \(ms\) is missing"),
            ("language on the status page", "POST", "index.php", {"language": "7"}, 400,
             r"Language cannot be 7"),
            ("unknown index", "POST", "recipes.php", recipes_form(name="FOO"), 400,
             r'Recipe 1 cannot be "FOO"'),
            ("band with a slash", "POST", "recipes.php", recipes_form(bands=["720/10", "*", "*", "*"]), 400,
             r"Band 1 of recipe 1 must be"),
            ("band with a comma", "POST", "recipes.php", recipes_form(bands=["720,10", "*", "*", "*"]), 400,
             r"Band 1 of recipe 1 must be"),
            ("palette outside PALETTES", "POST", "recipes.php", recipes_form(palette="../settings.txt"), 400,
             r"palette of recipe 1 must be"),
            ("palette not in PALETTES", "POST", "recipes.php", recipes_form(palette="missing.pal"), 400,
             r"palette of recipe 1 must be"),
            ("picture name with ..", "GET", "pictures.php", {"name": "../settings.txt"}, 400,
             r"not the name of a picture"),
            ("picture name with a slash", "GET", "pictures.php", {"name": name + "/.."}, 400,
             r"not the name of a picture"),
            ("download outside the pictures", "GET", "image.php", {"kind": "capture", "name": "../../settings.txt"}, 400,
             r"not the name of a picture"),
            ("download of a picture not listed", "GET", "image.php", {"kind": "capture", "name": "QVR99999.JPG"}, 404,
             r"does not list a picture named QVR99999\.JPG"),
            ("extraction page not a number", "GET", "image.php",
             {"kind": "page", "name": name, "layer": "x", "token": TOKEN}, 400,
             r"page of the extraction file must be a whole number"),
            ("extraction page of a picture not processed", "GET", "image.php",
             {"kind": "page", "name": name, "layer": "0", "token": TOKEN}, 404, r"has no extraction file yet"),
            # Other sites may not make the camera convert pictures (an image link with no token).
            ("preview without the token", "GET", "image.php", {"kind": "preview", "name": name}, 403,
             r"did not come from"),
            ("extraction page with a wrong token", "GET", "image.php",
             {"kind": "page", "name": name, "layer": "0", "token": REFUSED}, 403, r"did not come from"),
            # A name of another site pointing here (DNS rebinding), and forms sent from elsewhere.
            ("another site's name", "GET", "index.php", {}, 421, r"not one of the camera's names",
             {"Host": "rebind.example"}),
            ("another site's name with the port", "GET", "pictures.php", {}, 421,
             r"not one of the camera's names", {"Host": "rebind.example:80"}),
            ("another site's name on a form", "POST", "capture.php", {"action": "take"}, 421,
             r"not one of the camera's names", {"Host": "rebind.example"}),
            ("a form from another site", "POST", "pictures.php", {"action": "erase"}, 403,
             r"did not come from the camera's pages", {"Origin": "http://rebind.example"}),
            ("a form from a sandboxed frame", "POST", "capture.php", {"action": "take"}, 403,
             r"did not come from the camera's pages", {"Origin": "null"}),
            ("picture number beyond the list", "POST", "pictures.php",
             {"action": "delete", "name": name, "number": "99"}, 400, r"There is no picture number 99"),
            ("picture number of another picture", "POST", "pictures.php",
             {"action": "delete", "name": "QVR99999.JPG", "number": "1"}, 409, r"no longer QVR99999\.JPG"),
            ("picture number not a number", "POST", "pictures.php",
             {"action": "delete", "name": name, "number": "1; E"}, 400, r"picture number must be a whole number"),
            ("delete without a token", "POST", "pictures.php",
             {"action": "delete", "name": name, "number": "1", "token": None}, 403, r"did not come from"),
            ("delete with a wrong token", "POST", "pictures.php",
             {"action": "delete", "name": name, "number": "1", "token": REFUSED}, 403, r"did not come from"),
            ("delete by a link", "GET", "pictures.php", {"action": "delete", "name": name, "number": "1"}, 200, None),
            ("erase without a token", "POST", "pictures.php", {"action": "erase", "token": None}, 403,
             r"did not come from"),
            ("format without a token", "POST", "pictures.php", {"action": "format", "token": None}, 403,
             r"did not come from"),
            ("settings without a token", "POST", "settings.php", dict(settings_form(), token=None), 403,
             r"did not come from"),
            ("clock without a token", "POST", "clock.php", {"seconds": "1900000000", "token": None}, 403,
             r"did not come from"),
            ("clock not a number", "POST", "clock.php", {"seconds": "soon"}, 400, r"must be a whole number"),
            ("clock before 2000", "POST", "clock.php", {"seconds": "5"}, 400, r"must be between 946684800"),
            ("exposure too short", "POST", "capture.php",
             {"action": "exposure", "exposureMode": "fixed", "exposureUs": "12"}, 400,
             r"must be between 500 and 25000"),
            ("exposure of no kind", "POST", "capture.php", {"action": "exposure", "exposureMode": "bright"}, 400,
             r"Choose automatic or fixed exposure"),
            ("unknown action", "POST", "capture.php", {"action": "shutdown"}, 400, r"Unknown action"),
        ]

        before = web.disk_state()
        failures = []
        for what, method, page, fields, want_status, sentence, *headers in cases:
            fields = dict(fields)
            if method == "POST" and "token" not in fields or fields.get("token") is TOKEN:
                fields["token"] = token
            if fields.get("token") is REFUSED:
                fields["token"] = "0" * 32
            fields = {k: v for k, v in fields.items() if v is not None}
            status, body = browser.request(method, page, fields, *headers)
            problems = []
            if status != want_status:
                problems.append(f"HTTP {status}, not {want_status}")
            if sentence and not re.search(sentence, html.unescape(body)):
                problems.append(f"no sentence /{sentence}/ in: {re.sub(r'<[^>]+>', ' ', body)[-400:]}")
            if TRACE.search(body):
                problems.append("a PHP message reached the page")
            after = web.disk_state()
            if after != before:
                changed = sorted(k for k in set(before) | set(after) if before.get(k) != after.get(k))
                problems.append(f"the data disk changed: {changed}")
                before = after
            print(f"{'ok  ' if not problems else 'FAIL'} {what}")
            failures += [f"{what}: {p}" for p in problems]
        print("\n".join(failures))
        check(listed() == [name], "the picture is still listed")

        # The same requests with nothing wrong are accepted.
        status, _ = browser.request("POST", "settings.php", dict(settings_form(), token=token))
        check(status == 303, f"the valid settings are saved: {status}")
        check("269     2000\n" in web.data_disk("settings.txt").read_text(), "the interval is in the file")
        status, _ = browser.request("POST", "recipes.php", dict(recipes_form(), token=token))
        check(status == 303, f"the valid recipes are saved: {status}")
        status, _ = browser.request("POST", "pictures.php", {"action": "delete", "name": name, "number": "1",
                                                             "token": token})
        check(status == 303 and listed() == [], f"the valid delete is done: {status}")

        # Without the data disk mounted the control files are not written (onto its mount point).
        mounts = web.path("proc/mounts")
        table = mounts.read_text()
        mounts.write_text("".join(l for l in table.splitlines(True) if " /home/mirovane/RORERE " not in l))
        before = web.disk_state()
        status, body = browser.request("POST", "settings.php", dict(settings_form(captureDelay="3000"), token=token))
        mounts.write_text(table)
        check(status == 409 and "The data disk is not there" in body, f"settings without the data disk: {status}")
        check(web.disk_state() == before, "nothing written without the data disk")

        # The camera's own names are served, whatever port they carry.
        for host in ["localhost", f"{socket.gethostname()}.local:8000", "[::1]:8000"]:
            status, _ = browser.request("GET", "capture.php", headers={"Host": host})
            check(status == 200, f"Host {host}: {status}")

        # Only pages with a form make a session; a request without a cookie leaves no file.
        stranger = Browser.__new__(Browser)
        stranger.base, stranger.opener = web.url, urllib.request.build_opener(NoRedirect())
        before = web.sessions()
        for page, fields in [("index.php", {"part": "status"}), ("pictures.php", None),
                             ("image.php", {"kind": "preview", "name": "QVR00002.JPG"}), ("style.css", None)]:
            stranger.request("GET", page, fields)
        check(web.sessions() == before, f"sessions made without a form: {web.sessions()}")
        stranger.request("GET", "capture.php")
        check(len(web.sessions()) == len(before) + 1, "a page with a form makes one")

        odd_names(web, browser, token)

        passed = len(cases) - len({f.split(':')[0] for f in failures})
        print(f"{passed} passed, {len(cases) - passed} failed")
        check(not failures, "\n".join(failures))


if __name__ == "__main__":
    run(main)
