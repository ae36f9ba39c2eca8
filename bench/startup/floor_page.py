#!/usr/bin/env python3
"""Writes the floor program's page: the launcher page as its window settles at a first start
(no profile, the stable channel, the Windows check unanswered), as one static document with
no script: the registration dialog open over the blurred page, the welcome notice shown, the
header, status line and buttons in their signed-out state.

    floor_page.py --version V --game-dir DIR PAGES_DIR OUT.html

PAGES_DIR is a launcher build's staged pages folder (BUILD/pages). Styles and images the page
still loads as files are written into it, so that the document needs no request at all.
"""
import argparse
import base64
import os
import re
import sys


def fail(message):
    print(f"floor_page: {message}", file=sys.stderr)
    sys.exit(1)


def sub_once(pattern, repl, text, what):
    out, n = re.subn(pattern, repl, text, count=1, flags=re.DOTALL)
    if n != 1:
        fail(f"the launcher page has no {what}")
    return out


def element(id_):
    # A leaf element with this id: its opening tag, content and closing tag.
    return rf'(<(\w+) id="{id_}"[^>]*>)(.*?)(</\2>)'


def set_text(html, id_, text):
    return sub_once(element(id_), lambda m: m.group(1) + text + m.group(4), html, f"#{id_}")


def open_tag(html, id_, change):
    return sub_once(rf'<\w+ id="{id_}"[^>]*>', lambda m: change(m.group(0)), html, f"#{id_}")


def show(tag):
    return re.sub(r"\s+hidden(?=[\s/>])", "", tag)


def inline_files(html, pages):
    def style(m):
        with open(os.path.join(pages, m.group(1)), encoding="utf-8") as f:
            return "<style>\n" + f.read() + "</style>"

    def image(m):
        with open(os.path.join(pages, m.group(2)), "rb") as f:
            data = base64.b64encode(f.read()).decode("ascii")
        return f'{m.group(1)}"data:image/png;base64,{data}"'

    html = re.sub(r'<link rel="stylesheet" href="/([^"]+)"\s*/?>', style, html)
    return re.sub(r'((?:src|href)=)"/([^"]+\.png)"', image, html)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--version", required=True)
    parser.add_argument("--game-dir", required=True)
    parser.add_argument("pages")
    parser.add_argument("out")
    args = parser.parse_args()

    with open(os.path.join(args.pages, "index.html"), encoding="utf-8") as f:
        html = f.read()
    # No script of any kind, and nothing to preload for one.
    html = re.sub(r"\s*<script\b[^>]*>.*?</script>", "", html, flags=re.DOTALL)
    html = re.sub(r'\s*<link rel="modulepreload"[^>]*>', "", html)
    html = inline_files(html, args.pages)

    welcome = re.search(r'<template id="welcome-text">(.*?)</template>', html, re.DOTALL)
    if not welcome:
        fail("the launcher page has no welcome text")
    html = sub_once(
        r'(<div id="channel-alert")\s+hidden(>)</div>',
        lambda m: m.group(1) + m.group(2) + welcome.group(1) + "</div>",
        html,
        "hidden welcome notice",
    )
    html = set_text(html, "brand-version", "v" + args.version)
    html = set_text(html, "user-status", "Требуется вход — зарегистрируйся или войди")
    html = set_text(html, "status-line", "Войдите в аккаунт, чтобы играть")
    html = set_text(html, "login-btn", "Регистрация")
    html = set_text(html, "game-path", args.game_dir)
    html = open_tag(html, "play-btn", lambda t: t[:-1] + " disabled>")
    html = open_tag(html, "auth-modal", show)
    html = open_tag(html, "reg-username", lambda t: t.replace(" />", " autofocus />"))

    with open(args.out, "w", encoding="utf-8") as f:
        f.write(html)


if __name__ == "__main__":
    main()
