"""A small stand-in of the Twitter API v2 for the tests of the Twitter capture helper and of the intake.

Serves on 127.0.0.1 on a free port, prints "PORT <n>" once it listens and ends when its standard input
closes. Answers, with a bearer token check:
  GET /2/users/by/username/<name>         -> {"data": {"id", "username"}} or an "errors" answer
  GET /2/users/<id>/tweets?since_id=&max_results=&pagination_token=
                                          -> the user's posts newest first, in pages, with media
  GET /media/<name>                       -> picture bytes (no token needed)
Control, for the tests (no token):
  POST /_control/post   {"user", "id", "text", "created_at", "image"}  adds a post
  POST /_control/down   {"down": true|false}                            answers 503 to API calls
  GET  /_control/log                                                    the API requests so far
Usage: fake_twitter_api.py <token>
"""
import http.server
import json
import sys
import threading
import urllib.parse

import http_peer

TOKEN = sys.argv[1]
LOCK = threading.Lock()
USERS = {"newsdesk": "11", "other": "22"}
POSTS = {"11": [], "22": []}  # each list oldest first
STATE = {"down": False, "log": []}
PAGE = 2  # small pages, so that paging is used


class Handler(http.server.BaseHTTPRequestHandler):
    def answer(self, status, body, content_type="application/json"):
        data = body if isinstance(body, bytes) else json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = json.loads(self.rfile.read(length) or b"{}")
        with LOCK:
            if self.path == "/_control/post":
                POSTS[USERS[body["user"]]].append(body)
            elif self.path == "/_control/down":
                STATE["down"] = bool(body["down"])
            else:
                return self.answer(404, {"title": "Not Found"})
        self.answer(200, {"ok": True})

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        parts = url.path.strip("/").split("/")
        with LOCK:
            if url.path == "/_control/log":
                return self.answer(200, STATE["log"])
            if parts[0] == "media" and len(parts) == 2:
                return self.answer(200, b"\x89PNG\r\n\x1a\n-picture-" + parts[1].encode(), "image/png")
            STATE["log"].append(self.path)
            if self.headers.get("Authorization") != "Bearer " + TOKEN:
                return self.answer(401, {"title": "Unauthorized", "detail": "bad token"})
            if STATE["down"]:
                return self.answer(503, {"title": "Service Unavailable"})
            if parts[:4] == ["2", "users", "by", "username"] and len(parts) == 5:
                user = USERS.get(parts[4].lower())
                if user is None:
                    return self.answer(200, {"errors": [{"detail": "Could not find user " + parts[4]}]})
                return self.answer(200, {"data": {"id": user, "username": parts[4]}})
            if parts[:2] == ["2", "users"] and len(parts) == 4 and parts[3] == "tweets":
                return self.tweets(parts[2], query)
        self.answer(404, {"title": "Not Found"})

    def tweets(self, user, query):
        since = int(query.get("since_id", ["0"])[0])
        limit = min(int(query.get("max_results", ["10"])[0]), PAGE)
        start = int(query.get("pagination_token", ["0"])[0])
        newer = [p for p in reversed(POSTS.get(user, [])) if int(p["id"]) > since]
        page = newer[start:start + limit]
        if not page:
            return self.answer(200, {"meta": {"result_count": 0}})
        data, media = [], []
        for post in page:
            item = {"id": post["id"], "text": post["text"], "created_at": post["created_at"]}
            if post.get("image"):
                key = "3_" + post["id"]
                item["attachments"] = {"media_keys": [key]}
                media.append({"media_key": key, "type": "photo", "url": post["image"]})
            data.append(item)
        answer = {"data": data, "meta": {"result_count": len(data)}}
        if media:
            answer["includes"] = {"media": media}
        if start + limit < len(newer):
            answer["meta"]["next_token"] = str(start + limit)
        self.answer(200, answer)

    def log_message(self, *args):
        pass


def main():
    http_peer.serve(Handler)


if __name__ == "__main__":
    main()
