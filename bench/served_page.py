"""One page asked of a serve under measure: the bench stops on any answer but 200."""
import http.client


def get(port, path):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
    try:
        connection.request("GET", path)
        response = connection.getresponse()
        response.read()
        if response.status != 200:
            raise SystemExit(f"GET {path}: {response.status}")
    finally:
        connection.close()
