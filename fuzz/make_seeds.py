#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz harnesses (fuzz/corpus/<harness>/) and the dictionaries
(fuzz/<harness>.dict). Run it again after changing it; the files it writes are committed.

Seeds are small, valid inputs that reach each decoder's main paths; the fuzzer mutates them."""
import json, os, re, shutil, struct

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def out(harness, name, data):
    folder = os.path.join(HERE, "corpus", harness)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


# ---- JSON documents -------------------------------------------------------------------------

def scene_documents():
    """Every example and end-to-end scene document (title files and the like left out)."""
    found = []
    for folder in [os.path.join(ROOT, "examples"), os.path.join(ROOT, "tests", "e2e", "docs")]:
        for name in sorted(os.listdir(folder)):
            if not name.endswith(".json"):
                continue
            try:
                with open(os.path.join(folder, name), encoding="utf-8") as f:
                    doc = json.load(f)
            except ValueError:
                continue
            if isinstance(doc, dict) and ("objects" in doc or "prefabs" in doc) and len(compact(doc)) < 65536:
                found.append((os.path.basename(folder) + "_" + name, doc))
    return found


def documents():
    for name, doc in scene_documents():
        out("document", name, compact(doc))
    out("document", "kinds.json", compact({"name": "k", "device": {"culture": "ru-RU", "operatingSystem": "Android"},
        "objects": [{"name": "A", "position": [1, 2, 3], "children": [{"name": "B", "active": False}],
                     "components": [{"type": "Fsm", "name": "M", "variables": [
                         {"name": "s", "type": "string", "value": "x"}, {"name": "i", "type": "int", "value": 3},
                         {"name": "f", "type": "float", "value": 1.5}, {"name": "c", "type": "color", "value": [1, 0, 0, 1]},
                         {"name": "a", "type": "array", "elementType": "int", "value": [1, 2]},
                         {"name": "g", "type": "gameObject", "value": "A/B"},
                         {"name": "e", "type": "enum", "enumType": "NetworkTarget", "value": "Others"}],
                         "events": [{"name": "GO", "global": True}], "startState": "S",
                         "globalTransitions": {"GO": "T"},
                         "states": [{"name": "S", "actions": [{"type": "Wait", "time": 1},
                                     {"type": "SendEvent", "eventTarget": {"object": "A/B", "sendToChildren": True}, "sendEvent": "GO"},
                                     {"type": "FormatString", "format": "{0}", "variables": [{"var": "i"}], "storeResult": {"var": "s"}}],
                                     "transitions": {"FINISHED": "T"}},
                                    {"name": "T", "actions": [{"type": "ArrayGet", "array": {"var": "a"}, "index": 5, "storeValue": {"var": "i"}}]}]}]}],
        "prefabs": [{"name": "P", "components": [{"type": "Fsm", "name": "Q", "startState": "Z", "states": [{"name": "Z"}]}]}],
        "input": [{"frame": 1, "keysDown": ["space"]}]}))


def titles():
    with open(os.path.join(ROOT, "examples", "title.json"), encoding="utf-8") as f:
        out("title_file", "example.json", compact(json.load(f)))
    out("title_file", "small.json", compact({"titles": [{"titleId": "T1", "titleData": {"motd": "hi"},
        "news": [{"NewsId": "n", "Title": "t", "Body": "b", "Timestamp": "2026-12-01T10:00:00Z"}],
        "currencies": [{"code": "GC", "initial": 10}], "statistics": [{"name": "score", "aggregation": "Max"}]}]}))
    out("title_file", "empty.json", '{"titles":[]}')


# ---- back-end answers -----------------------------------------------------------------------

ITEM = {"ItemId": "sword", "ItemInstanceId": "I1", "ItemClass": "weapon", "PurchaseDate": "2026-01-01T00:00:00Z",
        "RemainingUses": 3, "UnitCurrency": "GC", "UnitPrice": 10, "CustomData": {"k": "v"}}
CATALOG_ITEM = {"ItemId": "sword", "ItemClass": "weapon", "CatalogVersion": "main", "DisplayName": "Sword",
                "VirtualCurrencyPrices": {"GC": 10}, "Tags": ["a"], "IsStackable": False, "IsTradable": True,
                "Consumable": {"UsageCount": 2, "UsagePeriod": 60},
                "Bundle": {"BundledItems": ["shield"], "BundledVirtualCurrencies": {"GC": 5}},
                "Container": {"ItemContents": ["gem"], "KeyItemId": "key", "VirtualCurrencyContents": {"GC": 1}}}
ACCOUNT = {"BackendId": "B1", "Created": "2026-01-01T00:00:00.123Z", "Username": "ann",
           "TitleInfo": {"DisplayName": "Ann", "Origination": "Android", "Created": "2026-01-01T00:00:00Z", "isBanned": False},
           "PrivateInfo": {"Email": "a@b.c"}, "AndroidDeviceInfo": {"AndroidDeviceId": "d"}, "CustomIdInfo": {"CustomId": "c"}}
# In the order of the harness's record table.
ANSWERS = [
    {"BackendId": "B1", "InfoResultPayload": {"AccountInfo": ACCOUNT, "UserInventory": [ITEM],
        "UserVirtualCurrency": {"GC": 90}, "UserData": {"k": {"Value": "v", "LastUpdated": "2026-01-01T00:00:00Z", "Permission": "Public"}},
        "UserDataVersion": 3, "CharacterList": [{"CharacterId": "C1", "CharacterName": "Pilot", "CharacterType": "pilot"}],
        "TitleData": {"motd": "hi"}, "PlayerStatistics": [{"StatisticName": "score", "Value": 5, "Version": 0}],
        "PlayerProfile": {"PlayerId": "B1", "DisplayName": "Ann"}}},
    {"SessionTicket": "T-1", "BackendId": "B1", "NewlyCreated": True, "LastLoginTime": "2026-01-01T00:00:00Z",
     "EntityToken": {"EntityToken": "E", "TokenExpiration": "2026-01-02T00:00:00Z", "Entity": {"Id": "X", "Type": "title_player_account"}},
     "SettingsForUser": {"NeedsAttribution": False}},
    {"AccountInfo": ACCOUNT},
    {"Catalog": [CATALOG_ITEM]},
    {"CatalogVersion": "main", "StoreId": "shop", "Store": [{"ItemId": "sword", "VirtualCurrencyPrices": {"GC": 8}, "DisplayPosition": 1}],
     "MarketingData": {"DisplayName": "Shop", "Description": "d", "Metadata": {"x": [1, 2]}}},
    {"Inventory": [ITEM], "VirtualCurrency": {"GC": 90, "RC": 0},
     "VirtualCurrencyRechargeTimes": {"GC": {"RechargeMax": 100, "RechargeTime": "2026-01-01T01:00:00Z", "SecondsToRecharge": 60}}},
    {"GrantedItems": [ITEM], "UnlockedItemInstanceId": "I2", "UnlockedWithItemInstanceId": "I3", "VirtualCurrency": {"GC": 1}},
    {"AcceptedTrades": [], "OpenedTrades": [{"TradeId": "TR", "Status": "Open", "OfferingPlayerId": "B1",
        "OfferedInventoryInstanceIds": ["I1"], "RequestedCatalogItemIds": ["gem"], "AllowedPlayerIds": ["B2"],
        "OpenedAt": "2026-01-01T00:00:00Z"}]},
    {"Leaderboard": [{"BackendId": "B1", "DisplayName": "Ann", "Position": 0, "StatValue": 12,
        "Profile": {"PlayerId": "B1", "DisplayName": "Ann"}}], "Version": 1, "NextReset": "2026-02-01T00:00:00Z"},
    {"FunctionName": "f", "Revision": 1, "FunctionResult": {"ok": True, "n": [1, 2.5, None, "x"]},
     "Logs": [{"Level": "Info", "Message": "m", "Data": {"a": 1}}], "ExecutionTimeSeconds": 0.25,
     "Error": {"Error": "E", "Message": "m", "StackTrace": "s"}, "APIRequestsIssued": 0, "HttpRequestsIssued": 0},
    {"Games": [{"LobbyID": "L", "Region": "EUWest", "BuildVersion": "1", "GameMode": "ffa", "PlayerUserIds": ["B1"],
        "RunTime": 10, "ServerHostname": "h", "ServerPort": 9000, "Tags": {"a": "b"}}], "PlayerCount": 1, "GameCount": 1},
    {"Friends": [{"FriendBackendId": "B2", "TitleDisplayName": "Bob", "Tags": ["t"], "Username": "bob",
        "Profile": {"PlayerId": "B2"}}]},
    {"News": [{"NewsId": "n", "Title": "t", "Body": "b", "Timestamp": "2026-12-01T10:00:00Z"}]},
    {"Data": {"k": {"Value": "v", "LastUpdated": "2026-01-01T00:00:00Z", "Permission": "Private"}}, "DataVersion": 2},
    {"Characters": [{"CharacterId": "C1", "CharacterName": "Pilot", "CharacterType": "pilot"}]},
    {"OrderId": "O1", "Contents": [{"ItemId": "sword", "VirtualCurrencyPrices": {"GC": 10}, "DisplayName": "Sword"}],
     "PaymentOptions": [{"Currency": "GC", "Price": 10, "ProviderName": "p", "StoreCredit": 0}],
     "VirtualCurrencyBalances": {"GC": 90}},
]


def codec():
    for i, answer in enumerate(ANSWERS):
        out("codec", f"record{i:02}.json", bytes([i]) + compact(answer).encode())
        envelope = {"code": 200, "status": "OK", "data": answer}
        out("codec", f"envelope{i:02}.json", bytes([0x80 | i]) + compact(envelope).encode())
    out("codec", "escapes.json", bytes([13]) + compact({"News": [{"NewsId": "\u00e9\u4e2d\U0001F600\\\"\n", "Title": "\u0000"}]}).encode())


def envelopes():
    def seed(name, status, body):
        out("envelope", name, struct.pack("<H", status) + body.encode())
    seed("ok", 200, compact({"code": 200, "status": "OK", "data": {"Data": {"a": "b"}}}))
    seed("error", 400, compact({"code": 400, "status": "Bad Request", "error": "InvalidParams", "errorCode": 1000,
                                "errorMessage": "m", "errorDetails": {"k": ["v"]}}))
    seed("unavailable", 503, "<html>busy</html>")
    seed("empty", 200, "")
    seed("ws", 200, ' \n{"data" : [1,2] , "code":200,"status":"OK"} ')


# ---- HTTP ------------------------------------------------------------------------------------

def http():
    def post(path, body, ticket=None, extra=""):
        # "@I@" becomes a 16-character player identifier in the harness.
        length = len(body.replace("@I@", "X" * 16).encode())
        head = f"POST {path} HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: {length}\r\n"
        if ticket:
            head += f"X-Authorization: {ticket}\r\n"
        return head + extra + "\r\n" + body
    out("http", "login", post("/Client/LoginWithCustomID", '{"TitleId":"KRV1","CustomId":"c","CreateAccount":true}'))
    out("http", "data", post("/Client/UpdateUserData", '{"Data":{"k":"v"},"Permission":"Public"}', "@A@") +
        post("/Client/GetUserData", '{"BackendId":"@I@","Keys":["k"]}', "@B@"))
    out("http", "buy", post("/Client/PurchaseItem", '{"ItemId":"sword","VirtualCurrency":"GC","Price":30}', "@A@") +
        post("/Client/GetUserInventory", "{}", "@A@"))
    out("http", "titled", post("/KRV1/Client/GetTitleData", '{"Keys":["motd"]}', "@A@"))
    out("http", "entity", post("/Profile/SetProfileLanguage", '{"Language":"de"}', None, "X-EntityToken: @E@\r\n"))
    out("http", "chunked", "POST /Client/GetTitleData HTTP/1.1\r\nTransfer-Encoding: chunked\r\nX-Authorization: @A@\r\n\r\n"
        "2\r\n{}\r\n0\r\n\r\n")
    out("http", "get", "GET /Content/KRV1/readme.txt HTTP/1.1\r\n\r\nGET /nothing HTTP/1.1\r\n\r\n")
    out("http", "trade", post("/Client/OpenTrade", '{"OfferedInventoryInstanceIds":[],"RequestedCatalogItemIds":["sword"],"AllowedPlayerIds":["@I@"]}', "@A@"))


# ---- network ---------------------------------------------------------------------------------

def s(text):
    b = text.encode()
    return struct.pack("<I", len(b)) + b


def i32(v):
    return struct.pack("<i", v)


def u32(v):
    return struct.pack("<I", v)


def f32(v):
    return struct.pack("<f", v)


T_NULL, T_BOOL, T_INT, T_FLOAT, T_STRING, T_V2, T_V3, T_Q, T_RECT, T_COLOR, T_BYTES, T_ARRAY = range(12)


def val_int(v):
    return bytes([T_INT]) + i32(v)


def val_str(t):
    return bytes([T_STRING]) + s(t)


def array(values, kind=0):
    return bytes([T_ARRAY, kind]) + u32(len(values)) + b"".join(values)


def props(pairs):
    return u32(len(pairs)) + b"".join(s(k) + v for k, v in pairs)


def options(maxp=4):
    return bytes([maxp, 1, 1]) + props([("mode", val_str("ffa"))]) + u32(1) + s("mode") + bytes([1]) + i32(1000) + \
        bytes([0]) + i32(0) + bytes([2, 1]) + u32(0)


def player(actor, nick):
    return i32(actor) + s(nick) + s(nick) + props([("team", val_int(1))])


def stream_values():
    return (bytes([T_BOOL, 0]) + val_int(7) + bytes([T_FLOAT]) + f32(2.5) + val_str("x") +
            bytes([T_V3]) + f32(1) + f32(2) + f32(3) + bytes([T_Q]) + f32(0) + f32(0) + f32(0) + f32(1) +
            bytes([T_BYTES]) + u32(16) + f32(0.5) + f32(0.25) + f32(1) + f32(1))


def call(view, method, args):
    return i32(view) + s(method) + array(args)


def hub():
    def m(peer, body, tick=False):
        return bytes([peer | (0x80 if tick else 0)]) + struct.pack("<H", len(body)) + body
    connect = lambda p, u: m(p, bytes([1]) + s("1.0") + s(u) + s(u))
    create = bytes([5]) + s("arena") + options()
    join = bytes([6]) + s("arena") + bytes([1]) + options()
    rpc = bytes([10, 1]) + i32(0) + call(1, "rpc_s", [val_str("RPC/Fire"), val_str("bang")])
    buffered = bytes([10, 3]) + i32(0) + call(1, "rpc", [val_str("RPC/Hit")])
    serialize = bytes([11, 0]) + i32(1001) + stream_values()
    instantiate = bytes([12]) + s("Drone") + f32(0) * 3 + f32(0) * 3 + f32(1) + i32(0) + u32(1) + i32(1001) + array([val_int(3)])
    out("net_hub", "room", connect(0, "alice") + connect(1, "bob") + m(0, create) + m(1, join) + m(0, rpc) + m(0, buffered) +
        m(0, instantiate) + m(0, serialize) + m(1, bytes([14]) + i32(1001)) + m(0, bytes([15]) + i32(1001) + i32(2)) +
        m(0, bytes([16]) + props([("k", val_int(2))])) + m(1, bytes([17]) + props([("ready", bytes([T_BOOL, 1]))])) +
        m(0, bytes([8]), True) + m(1, bytes([13]) + i32(1001)))
    out("net_hub", "lobby", connect(0, "alice") + m(0, bytes([3])) + connect(1, "bob") + m(1, bytes([5]) + s("") + options(2)) +
        m(0, bytes([7])) + connect(2, "carol") + m(2, bytes([9]) + u32(2) + s("alice") + s("bob")) + m(3 | 0x04, b"") +
        m(0, bytes([4])) + m(1, bytes([2])))
    out("net_hub", "to_player", connect(0, "a") + connect(1, "b") + m(0, bytes([6]) + s("r") + bytes([1]) + options()) +
        m(1, bytes([6]) + s("r") + bytes([1]) + options()) + m(1, bytes([10, 0xFF]) + i32(1) + call(2, "rpc_d", [val_str("E"), array([val_int(1)])])) +
        m(3 | 0x40, b""))


def client():
    def m(body, frame=True):
        return bytes([1 if frame else 0]) + struct.pack("<H", len(body)) + body
    ev_rpc = lambda sender, view, method, args: bytes([17]) + i32(sender) + i32(1000) + call(view, method, args)
    out("net_client", "rpc", m(ev_rpc(1, 1, "rpc_s", [val_str("RPC/Fire"), val_str("bang")])) +
        m(ev_rpc(1, 2, "rpc", [val_str("RPC/Hit")])) +
        m(ev_rpc(1, 2, "rpc_d", [val_str("RPC/Hit"), array([val_int(1), val_str("x")])])))
    out("net_client", "serialize", m(bytes([18]) + i32(1) + i32(5) + i32(2) + stream_values()) +
        m(bytes([22]) + i32(2) + i32(2)) + m(bytes([21]) + i32(2) + i32(1)))
    out("net_client", "instantiate", m(bytes([19]) + i32(1) + i32(5) + s("Drone") + f32(1) * 3 + f32(0) * 3 + f32(1) + i32(0) +
        u32(1) + i32(1001) + array([val_int(3)])) + m(bytes([18]) + i32(1) + i32(6) + i32(1001) + val_int(9000)) +
        m(bytes([20]) + i32(1001)))
    out("net_client", "players", m(bytes([14]) + player(3, "carol")) + m(bytes([24]) + i32(3) + props([("team", val_int(2))])) +
        m(bytes([23]) + props([("map", val_str("dune"))])) + m(bytes([15]) + i32(1)) + m(bytes([16]) + i32(2)) +
        m(bytes([7]) + u32(1) + s("arena") + i32(2) + bytes([4, 1, 1]) + props([])) +
        m(bytes([25]) + u32(1) + s("alice") + bytes([1]) + s("arena")))
    out("net_client", "leave", m(bytes([13])) + m(bytes([12]) + i32(32760) + s("none")) + m(bytes([4]) + i32(1043)) +
        m(bytes([2]) + i32(1040)) + m(bytes([3]) + s("who")))


def stream():
    out("net_stream", "variables", bytes([0]) + stream_values())
    out("net_stream", "values", bytes([1]) + array([val_int(1), val_str("a"), bytes([T_RECT]) + f32(0) * 4,
                                                    array([bytes([T_BOOL, 1])], 4), bytes([T_NULL])]))
    out("net_stream", "value", bytes([2]) + bytes([T_COLOR]) + f32(1) * 4)
    out("net_stream", "properties", bytes([3]) + props([("a", val_int(1)), ("b", bytes([T_V2]) + f32(1) + f32(2)), ("a", val_str("x"))]))
    out("net_stream", "options", bytes([4]) + options())
    out("net_stream", "room", bytes([5]) + s("arena") + i32(2) + bytes([4, 1, 0]) + props([("mode", val_str("ffa"))]))
    out("net_stream", "player", bytes([6]) + player(2, "bob"))


# ---- dictionaries ---------------------------------------------------------------------------

def document_dictionary():
    """Type, parameter, field and enumeration names of the type listing, as document tokens."""
    listing = json.load(open(os.path.join(ROOT, "tests", "contract", "listing.json"), encoding="utf-8"))
    words = set()
    for a in listing["actions"]:
        words.add(f'"{a["name"]}"')
        for p in a["parameters"]:
            words.add(f'"{p["name"]}":')
    for c in listing["components"]:
        words.add(f'"{c["name"]}"')
        for fl in c["fields"]:
            words.add(f'"{fl["name"]}":')
    # Enumeration values are in the schema (fsmrun schema), when a build is at hand.
    schema = os.path.join(HERE, "document.schema.json")
    if os.path.exists(schema):
        def walk(v):
            if isinstance(v, dict):
                for key, e in v.items():
                    if key == "enum" and isinstance(e, list):
                        words.update(f'"{x}"' for x in e if isinstance(x, str))
                    else:
                        walk(e)
            elif isinstance(v, list):
                for e in v:
                    walk(e)
        walk(json.load(open(schema, encoding="utf-8")))
    words.update(f'"{k}":' for k in ["name", "type", "device", "objects", "prefabs", "input", "components", "children",
                                      "states", "actions", "transitions", "globalTransitions", "startState", "variables",
                                      "events", "value", "elementType", "enumType", "networkSync", "global", "var",
                                      "object", "sendToChildren", "frame", "keysDown", "axes", "tag", "layer",
                                      "active", "position", "rotation", "scale", "$schema"])
    words.update(['"FINISHED"', '"self"', '"broadcastAll"', '{"var":"', '[0,0,0]', 'null', 'true', 'false'])
    with open(os.path.join(HERE, "document.dict"), "w", encoding="utf-8") as f:
        f.write("# Tokens of scene documents from the type listing (fuzz/make_seeds.py writes this file).\n")
        for w in sorted(words):
            f.write('"' + w.replace("\\", "\\\\").replace('"', '\\"') + '"\n')


def dictionaries():
    document_dictionary()
    names = set()
    for path in sorted(os.listdir(os.path.join(ROOT, "src", "korvel", "backend"))):
        if path.startswith("records_") and path.endswith(".hpp"):
            text = open(os.path.join(ROOT, "src", "korvel", "backend", path), encoding="utf-8").read()
            for m in re.finditer(r"KORVEL_RECORD\(\s*\w+\s*((?:,\s*\w+\s*)*)\)", text):
                names.update(n.strip() for n in m.group(1).split(",") if n.strip())
    with open(os.path.join(HERE, "codec.dict"), "w", encoding="utf-8") as f:
        f.write("# Field names of the back-end records (fuzz/make_seeds.py writes this file).\n")
        for n in sorted(names):
            f.write(f'"\\"{n}\\":"\n')
        for token in ["null", "true", "false", "2026-01-01T00:00:00Z", "1e400", "-0", "\\\\u0000", "\\\\ud800"]:
            f.write(f'"{token}"\n')


if __name__ == "__main__":
    shutil.rmtree(os.path.join(HERE, "corpus"), ignore_errors=True)
    documents(); titles(); codec(); envelopes(); http(); hub(); client(); stream(); dictionaries()
