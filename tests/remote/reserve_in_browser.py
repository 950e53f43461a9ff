#!/usr/bin/python3
"""A guest's phone in headless Chromium: opens the page's address, types a search, taps
"Reservar" on the song found, and waits for the queue to show the reservation as the guest's.

    reserve_in_browser.py URL SEARCH TITLE SCREENSHOT

Prints one JSON line: the status shown, the queue as the page lists it, the guest's marks."""
import json
import shutil
import sys
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as seen
from selenium.webdriver.support.ui import WebDriverWait


def main():
    url, search, title, screenshot = sys.argv[1:5]
    profile = tempfile.mkdtemp(prefix="vocalio-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--user-data-dir=" + profile, "--window-size=412,915"):
        options.add_argument(flag)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    browser = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    try:
        wait = WebDriverWait(browser, 20)
        browser.get(url)
        field = wait.until(seen.element_to_be_clickable((By.ID, "search")))
        field.send_keys(search)
        button = wait.until(seen.element_to_be_clickable((
            By.XPATH, "//ul[@id='results']/li[.//span[@class='title' and text()=\"%s\"]]//button"
            % title)))
        button.click()
        wait.until(seen.text_to_be_present_in_element((By.ID, "status"), "reservada"))
        mine = wait.until(seen.presence_of_element_located((By.CSS_SELECTOR, "#queue li.mine")))
        browser.save_screenshot(screenshot)
        queue = [item.text for item in browser.find_elements(By.CSS_SELECTOR, "#queue li")]
        print(json.dumps({"status": browser.find_element(By.ID, "status").text,
                          "queue": queue, "mine": mine.text}, ensure_ascii=False))
    except Exception:
        # What the page showed and said, for whoever reads the failure.
        browser.save_screenshot(screenshot)
        print(browser.find_element(By.TAG_NAME, "body").text, file=sys.stderr)
        for entry in browser.get_log("browser"):
            print(entry["message"], file=sys.stderr)
        raise
    finally:
        browser.quit()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    main()
