"""The web pages in a real browser (headless Chromium driven through WebDriver) against the set-up
of `make web`: the status follows a picture taken from the capture page, settings and a recipe
saved from their forms reach the camera, a picture is shown, its metadata and extraction page
opened and deleted, the clock set, and erasing asks first. Every page is photographed at phone
and desktop width, and must fit the phone's width and load nothing from elsewhere."""

import os
import re
import signal
import shutil
import subprocess
import time
import urllib.request
from pathlib import Path

from selenium import webdriver
from selenium.common.exceptions import (NoSuchElementException, StaleElementReferenceException,
                                        WebDriverException)
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import Select, WebDriverWait

from websetup import WebSetup, arguments, check, run, wait_for

PHONE, DESKTOP = 390, 1280
WAIT = 60  # seconds for anything the camera does at once; processing gets longer


def chromium():
    options = webdriver.ChromeOptions()
    for a in ["--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu",
              "--disable-extensions", f"--window-size={DESKTOP},900", "--lang=en-GB"]:
        options.add_argument(a)
    binary = shutil.which("chromium")
    if binary:
        options.binary_location = binary
    driver = webdriver.Chrome(options=options, service=Service(shutil.which("chromedriver") or
                                                               "/usr/bin/chromedriver"))
    driver.set_page_load_timeout(WAIT * 2)
    driver.set_script_timeout(WAIT)
    return driver


class Pages:
    def __init__(self, driver, url, shots):
        self.d = driver
        self.url = url
        self.shots = Path(shots) if shots else None
        if self.shots:
            self.shots.mkdir(parents=True, exist_ok=True)

    def open(self, page):
        self.d.get(self.url + page)
        return self

    def find(self, css):
        return self.d.find_element(By.CSS_SELECTOR, css)

    def all(self, css):
        return self.d.find_elements(By.CSS_SELECTOR, css)

    def text(self, css):
        return self.find(css).text

    def until(self, condition, what, timeout=WAIT):
        try:
            return WebDriverWait(self.d, timeout, poll_frequency=0.25,
                                 ignored_exceptions=(NoSuchElementException, StaleElementReferenceException)
                                 ).until(lambda _: condition())
        except WebDriverException as e:
            raise AssertionError(f"timed out waiting for {what} on {self.d.current_url}") from e

    def submit(self, form_css, button_text=None):
        form = self.find(form_css)
        buttons = form.find_elements(By.CSS_SELECTOR, "button")
        button = next(b for b in buttons if button_text is None or button_text in b.text)
        button.click()
        self.until(lambda: self.all("#done, #error"), "the answer to the form")
        check(not self.all("#error"), f"the form was refused: {self.all('#error')[0].text if self.all('#error') else ''}")

    def post_button(self, action, accept_alert=False):
        """Clicks the button of the one-button form that posts `action`."""
        form = self.find(f'form.inline input[name="action"][value="{action}"]').find_element(By.XPATH, "..")
        form.find_element(By.CSS_SELECTOR, "button").click()
        if accept_alert:
            WebDriverWait(self.d, WAIT).until(expected_conditions.alert_is_present()).accept()
        self.until(lambda: self.all("#done, #error"), f"the answer to {action}")
        check(not self.all("#error"), f"{action} was refused")

    def image_shown(self, css):
        return self.d.execute_script(
            "const i = document.querySelector(arguments[0]);"
            "return i && i.complete ? i.naturalWidth : 0;", css)

    def look(self, name):
        """Screenshots at phone and desktop width; the phone's must need no sideways scrolling,
        and every resource must come from the camera itself."""
        for width in (PHONE, DESKTOP):
            self.d.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                "width": width, "height": 900, "deviceScaleFactor": 1, "mobile": width == PHONE})
            self.d.refresh()
            self.until(lambda: self.d.execute_script("return document.readyState") == "complete", "the page")
            time.sleep(0.5)  # pictures drawn
            if width == PHONE:
                overflow = self.d.execute_script(
                    "return Math.max(document.documentElement.scrollWidth, document.body.scrollWidth)") - PHONE
                check(overflow <= 0, f"{name} is {overflow} px wider than a phone")
            foreign = self.d.execute_script(
                "return performance.getEntriesByType('resource').map(e => e.name)"
                ".filter(n => new URL(n).hostname !== location.hostname)")
            check(foreign == [], f"{name} loads from elsewhere: {foreign}")
            if self.shots:
                height = self.d.execute_script("return document.documentElement.scrollHeight")
                self.d.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                    "width": width, "height": min(max(height, 600), 4000), "deviceScaleFactor": 1,
                    "mobile": width == PHONE})
                self.d.save_screenshot(str(self.shots / f"{name}-{'phone' if width == PHONE else 'desktop'}.png"))
        self.d.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})


def pictures_listed(p):
    p.open("pictures.php")
    return [e.text.split(". ", 1)[1] for e in p.all("#pictures .name")]


def tiff_pages(path):
    """Each page of a TIFF file as ImageMagick reads it: bits and kind of picture."""
    out = subprocess.run(["identify", "-quiet", "-format", "%z %[type]\n", str(path)],
                         capture_output=True, text=True, timeout=60).stdout
    return out.split("\n")[:-1]


def main():
    args = arguments(__doc__)
    with WebSetup(args.bin, args.work) as web:
        driver = chromium()
        try:
            browse(Pages(driver, web.url, args.screenshots), web)
        finally:
            driver.quit()


def browse(p, web):
    settings = web.data_disk("settings.txt")
    backup = web.path("home/mirovane/settings.txt")

    # The status page counts the pictures, and follows a picture taken from the capture page
    # in another tab by itself.
    p.open("index.php")
    p.until(lambda: p.text("#picture-count") == "0", "no pictures at the start")
    status_tab = p.d.current_window_handle
    p.d.switch_to.new_window("tab")
    p.open("capture.php").post_button("take")
    check("taking a picture" in p.text("#done"), "the capture page says so")
    p.d.switch_to.window(status_tab)
    p.until(lambda: p.text("#picture-count") == "1", "the status page to count the picture")
    check(p.text("#data-disk").startswith("present"), "the data disk is present")

    # Settings from the form: the camera reads them (it writes its own copy from what it read)
    # and its next status speaks the language chosen.
    p.open("settings.php")
    Select(p.find("#captureMode")).select_by_value("1")
    for field, value in [("captureDelay", "2000"), ("saviL", "0.5"), ("paletteUpper", "200"),
                         ("paletteLower", "60")]:
        p.find(f"#{field}").clear()
        p.find(f"#{field}").send_keys(value)
    Select(p.find("#alignPlanes")).select_by_value("5")  # processing on, a quarter of the size
    Select(p.find("#logEvents")).select_by_value("1")
    Select(p.find("#language")).select_by_value("2")
    p.submit("#settings-form")
    expected = {271: 1, 269: 2000, 261: 5, 278: 200, 279: 60, 284: 5, 281: 1, 268: 2}
    records = lambda path: {int(t): int(v) for t, v in re.findall(r"^(\d+) +(-?\d+)$", path.read_text(), re.M)}
    saved = records(settings)
    check(all(saved[t] == v for t, v in expected.items()), f"settings file: {saved}")
    check(settings.stat().st_size >= 300, "the camera reads a file of 300 bytes and more")
    wait_for(lambda: backup.exists() and all(records(backup).get(t) == v for t, v in expected.items()),
             WAIT, "the camera's own copy of the settings it read")
    p.open("index.php")
    p.until(lambda: "ANZAHL DER FOTOS" in p.text("#status"), "the status in German")
    check(p.find("html").get_attribute("lang") == "de", "the page follows the language")
    p.look("status-german")
    # Back to English through the status page's own language choice.
    Select(p.find("#language")).select_by_value("0")
    p.submit("#language-form")
    p.until(lambda: "PICTURE COUNT" in p.text("#status"), "the status in English")
    wait_for(lambda: records(backup).get(268) == 0, WAIT, "the camera to read the language")

    # A recipe changed in the editor: a grey NDVI page joins the next extraction file.
    p.open("recipes.php")
    Select(p.find('select[name="recipe[3][name]"]')).select_by_value("NDVI-M")
    p.submit("#recipes-form")
    check(web.data_disk("indices.txt").read_text().split("\n")[3] == "NDVI-M,720-10,900-20,*,*,default",
          "the fourth recipe in indices.txt")
    wait_for(lambda: "Reading new Index Form" in web.log(), WAIT, "the camera to read the recipes")
    p.open("capture.php").post_button("take")
    names = wait_for(lambda: len(pictures_listed(p)) == 2 and pictures_listed(p), WAIT, "the second picture")
    second = names[1]
    extraction = web.data_disk("EXTRACTIONS", "QVX" + second[3:8] + ".TIF")
    wait_for(lambda: "QVA" + second[3:] in pictures_listed(p), 300, "the second picture processed", every=2)
    second = "QVA" + second[3:]
    pages = tiff_pages(extraction)
    check(pages == ["8 Palette", "8 Palette", "8 TrueColor", "8 Grayscale", "16 Grayscale"],
          f"NDVI, NDVI, RGB, grey NDVI, raw: {pages}")

    # The list with thumbnails; one picture's preview, metadata, extraction page and downloads.
    p.open("pictures.php")
    p.until(lambda: all(p.image_shown(f"#pictures li:nth-child({i}) img") > 0 for i in (1, 2)), "the thumbnails")
    p.look("pictures")
    p.find(f'#pictures a[href="pictures.php?name={second}"]').click()
    metadata = p.text("#metadata")
    check(re.search(r">TIME:\d{10}\n", metadata) and metadata.endswith(">>"), f"metadata: {metadata}")
    p.until(lambda: p.image_shown("#preview") == 328, "the camera's preview")
    check(len(p.all(".pages a")) == 5, "five pages to choose from")
    p.all(".pages a")[3].click()
    p.until(lambda: p.image_shown("#extraction-page") > 300, "page 4 as a picture (reduced to 328x246)")
    check(p.find('.pages a[aria-current="page"]').text.endswith("4"), "page 4 chosen")
    p.look("picture")
    for link, path in [("#download-capture", web.data_disk("ZELJPGS", second)), ("#download-extraction", extraction)]:
        with urllib.request.urlopen(p.find(link).get_attribute("href"), timeout=WAIT) as answer:
            body = answer.read()
            check("attachment" in answer.headers.get("Content-Disposition", ""), f"{link} is a download")
        check(body == path.read_bytes(), f"{link} gives the file")

    # The first picture deleted from its page, after the browser's confirmation.
    first = pictures_listed(p)[0]
    p.open(f"pictures.php?name={first}").post_button("delete", accept_alert=True)
    check(pictures_listed(p) == [second], "one picture left")
    check(not web.data_disk("ZELJPGS", first).exists(), "its file is gone")

    # The camera's clock set from the browser's (here a browser living in 2031).
    p.open("clock.php")
    p.d.execute_script("Date.now = () => 1924992000000;")  # 1 January 2031
    p.find("#clock-form button").click()
    p.until(lambda: p.all("#done"), "the clock set")
    p.open("index.php")
    p.until(lambda: p.text("#camera-time").endswith("2031"), "the camera's time in 2031")

    for page in ["index.php", "capture.php", "settings.php", "recipes.php", "clock.php"]:
        p.open(page).look(page.split(".")[0])
    p.open("capture.php").post_button("liveOn")
    p.look("capture-live")
    p.post_button("liveOff")

    # Erasing asks first, naming what is lost, then the list is empty.
    p.open("pictures.php")
    p.find("#erase-all").click()
    check(second in p.text(".lost") and "(1)" in p.text("#what-is-lost"), "the confirmation names the loss")
    check(web.data_disk("ZELJPGS", second).exists(), "nothing erased before the answer")
    p.look("erase-confirmation")
    p.post_button("erase")
    p.until(lambda: p.all("#no-pictures"), "an empty list")
    check(not list(web.data_disk("ZELJPGS").glob("QV*")), "no picture left on the data disk")

    camera_stopped(p, web)
    print("1 passed, 0 failed")


def camera_stopped(p, web):
    """With the camera program stopped, the status page keeps its last values, marked as old,
    and every page says at once that the camera program is not answering."""
    p.open("index.php")
    p.until(lambda: p.text("#picture-count") == "0", "the status")
    os.kill(web.camera_pid, signal.SIGSTOP)
    try:
        p.until(lambda: p.find("#refresh-failed").is_displayed(), "the refresh to fail")
        check("old" in p.find("#status").get_attribute("class").split(), "the values are marked as old")
        check(p.text("#picture-count") == "0", "the last values stay")
        p.until(lambda: p.open("capture.php").all("#camera-away"), "the camera program's heartbeat to stop")
        for page in ["index.php", "pictures.php", "clock.php", "settings.php"]:
            started = time.monotonic()
            p.open(page)
            took = time.monotonic() - started
            check("not answering" in p.text("#camera-away"), f"{page} says the camera program is not answering")
            # Far below the 10 s a request would wait for the camera.
            check(took < 8, f"{page} took {took:.1f} s")
        p.open("index.php")
        check(p.text("#old-status #picture-count") == "0", "the status page shows the last values")
        p.look("status-camera-away")
    finally:
        os.kill(web.camera_pid, signal.SIGCONT)
    p.open("index.php")
    p.until(lambda: not p.all("#camera-away") and p.text("#picture-count") == "0", "the camera answering again")


if __name__ == "__main__":
    run(main)
