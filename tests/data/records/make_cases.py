#!/usr/bin/env python3
"""Writes the golden record cases: <Record>/<case>.json with the expected output of the
document path in <case>.out and of the parsed-value path in <case>.value.out.

Expected texts are written out by hand here; places are given as the 1-based column of a
character of the (one-line) document, found with `at`."""
import json
import os
import shutil

here = os.path.dirname(os.path.abspath(__file__))
cases = []


def at(doc, needle, nth=0, end=True):
    """Column of the last (end=True) or first character of the nth occurrence of needle."""
    i = -1
    for _ in range(nth + 1):
        i = doc.index(needle, i + 1)
    return i + (len(needle) if end else 1)


def case(record, name, doc, out=None, value=None):
    cases.append((record, name, doc, out, value))


def err(text, col, line=1):
    return f"{text} at line {line} column {col}"


SERVER = '{"host":"h","login_port":2106,"game_port":7777}'
BUNDLE = '{"url":"u","hash":"H","size":5,"uncompressed_size":9,"compression":"7z"}'
BUNDLE_OUT = ('{"url":"u","hash":"H","hash_format":"sha256","size":5,"uncompressed_size":9,'
              '"compression":"7z","root_dir":""}')
SERVER_OUT = '{"host":"h","login_port":2106,"game_port":7777,"tls":null}'


def l2(extra="", server=SERVER, bundle=BUNDLE, files='[]', head='"schema":1,"client":"c",'):
    return ('{' + head + '"version":"1.0","exe":"system/l2.exe","server":' + server +
            ',"bundle":' + bundle + ',"files":' + files + extra + '}')


def l2_out(files='[]', base='', seed='[]', server=SERVER_OUT, bundle=BUNDLE_OUT):
    return ('{"schema":1,"client":"c","version":"1.0","exe":"system/l2.exe","server":' + server +
            ',"bundle":' + bundle + ',"files_base_url":"' + base + '","files":' + files +
            ',"seed_files":' + seed + '}')


# ---- game client manifest ----
case("L2Manifest", "minimal", l2(), l2_out())
d = l2(',"files_base_url":null')
case("L2Manifest", "null_files_base_url", d, err("invalid type: null, expected a string", at(d, "null")))
d = l2(',"seed_files":null')
case("L2Manifest", "null_seed_files", d, err("invalid type: null, expected a sequence", at(d, "null")))
d = l2(server='{"host":"h","login_port":2106,"game_port":7777,"tls":{"host":"t","port":5273}}')
case("L2Manifest", "tls_without_verify_host", d,
     l2_out(server='{"host":"h","login_port":2106,"game_port":7777,"tls":{"host":"t","port":5273,"verify_host":null}}'))
d = l2(server='{"host":"h","login_port":2106,"game_port":7777,"tls":{"host":"t"}}')
case("L2Manifest", "tls_without_port", d, err("missing field `port`", at(d, '"t"}')))
d = l2(server='{"host":"h","login_port":2106,"game_port":7777,"tls":null,"tls":null}')
case("L2Manifest", "tls_twice", d, err("duplicate field `tls`", at(d, '"tls"', 1)))
for v, out in [("65535", None), ("65536", "invalid value: integer `65536`, expected u16"),
               ("-1", "invalid value: integer `-1`, expected u16"),
               ("2106.0", "invalid type: floating point `2106.0`, expected u16")]:
    d = l2(server='{"host":"h","login_port":' + v + ',"game_port":7777}')
    expected = (l2_out(server='{"host":"h","login_port":65535,"game_port":7777,"tls":null}') if out is None
                else err(out, at(d, v)))
    case("L2Manifest", "login_port_" + v.replace("-", "minus").replace(".", "_"), d, expected)
d = l2(head='"schema":4294967296,"client":"c",')
case("L2Manifest", "schema_too_large", d, err("invalid value: integer `4294967296`, expected u32", at(d, "4294967296")))
d = l2(head='')
case("L2Manifest", "schema_and_client_missing", d, err("missing field `schema`", len(d)))
d = l2().replace(',"files":[]', '')
case("L2Manifest", "files_missing", d, err("missing field `files`", len(d)))
d = l2().replace('"files"', '"Files"')
case("L2Manifest", "files_in_other_case", d, err("missing field `files`", len(d)))
d = l2(bundle=BUNDLE[:-1] + ',"hash_format":"MD5","root_dir":"client"}')
case("L2Manifest", "bundle_keeps_any_hash_format", d,
     l2_out(bundle=BUNDLE_OUT.replace('"sha256"', '"MD5"').replace('"root_dir":""', '"root_dir":"client"')))
d = l2(files='[["system/a.dat","ab",3],{"path":"b","hash":"cd","size":0}]', extra=',"x":{"deep":[[{}]]}')
case("L2Manifest", "files_in_both_forms", d,
     l2_out(files='[{"path":"system/a.dat","hash":"ab","size":3},{"path":"b","hash":"cd","size":0}]'))
arr8 = '[1,"c","1.0","system/l2.exe",["h",2106,7777],["u","H","sha256",5,9,"7z"],"",[]]'
case("L2Manifest", "array_of_8", arr8, l2_out())
arr6 = '[1,"c","1.0","system/l2.exe",["h",2106,7777],["u","H","sha256",5,9,"7z"]]'
case("L2Manifest", "array_of_6", arr6,
     err("invalid length 7, expected struct L2Manifest with 9 elements", len(arr6)))
d = l2(bundle='["u","H"]')
case("L2Manifest", "bundle_array_of_2", d,
     err("invalid length 3, expected struct L2Bundle with 7 elements", at(d, '"H"]')))

# ---- modpack manifest and entries ----
JAVA = '{"major":21,"vendor":"v","url_win":"w","url_linux":"l"}'
JAVA_OUT = ('{"major":21,"vendor":"v","url_win":"w","url_linux":"l","url_mac_arm64":"","url_mac_x64":"",'
            '"sha256_win":"","sha256_linux":"","sha256_mac_arm64":"","sha256_mac_x64":""}')


def mp(extra="", java=JAVA, mods='[]'):
    return ('{"schema":1,"modpack":"p","version":"2","minecraft":"1.21.1","loader":{"kind":"neoforge",'
            '"version":"21.1.1"},"java":' + java + ',"server":{"host":"mc","port":25565},"mods":' + mods +
            extra + '}')


def mp_out(mods='[]', bundle='null', java=JAVA_OUT):
    return ('{"schema":1,"modpack":"p","version":"2","minecraft":"1.21.1","loader":{"kind":"neoforge",'
            '"version":"21.1.1"},"java":' + java + ',"server":{"host":"mc","port":25565,"tls":null},"mods":' +
            mods + ',"extras":[],"bundle":' + bundle + ',"jvm_args":[]}')


case("Manifest", "minimal", mp(), mp_out())
case("Manifest", "null_bundle", mp(',"bundle":null'), mp_out())
d = mp(',"extras":null')
case("Manifest", "null_extras", d, err("invalid type: null, expected a sequence", at(d, "null")))
d = mp(',"jvm_args":["-Xss2m",1]')
case("Manifest", "jvm_arg_not_text", d, err("invalid type: integer `1`, expected a string", at(d, ",1") ))
d = mp(java='["21","v"]')
case("Manifest", "java_of_wrong_type", d, err('invalid type: string "21", expected u32', at(d, '"21"')))
d = mp(java='[21,"v","w","l"]')
case("Manifest", "java_array_of_4", d, mp_out())
d = mp(java='[21,"v","w"]')
case("Manifest", "java_array_of_3", d, err("invalid length 3, expected struct JavaSpec with 10 elements", at(d, '"w"]')))
d = mp(',"bundle":{"url":"u","hash":"h","hash_format":"sha1","size":1,"compression":"xz"}')
case("Manifest", "bundle_without_uncompressed_size", d, err("missing field `uncompressed_size`", at(d, '"xz"}')))
a8 = ('[1,"p","2","1.21.1",["neoforge","21.1.1"],[21,"v","w","l"],["mc",25565],[]]')
case("Manifest", "array_of_8", a8, mp_out())
a7 = a8[:a8.rindex(',')] + ']'
case("Manifest", "array_of_7", a7, err("invalid length 7, expected struct Manifest with 11 elements", len(a7)))

MOD_OUT = ('{"filename":"a.jar","name":"","url":"u","hash":"h","hash_format":"sha512","size":0,'
           '"side":"both","source":"mirror","needs_mirror":false}')
case("ModEntry", "minimal", '{"filename":"a.jar","url":"u","hash":"h","hash_format":"sha512","sha256":"x","enabled":true}', MOD_OUT)
d = '{"filename":"a.jar","url":"u","hash":"h"}'
case("ModEntry", "hash_format_missing", d, err("missing field `hash_format`", len(d)))
d = '{"filename":"a.jar","url":"u","hash":"h","hash_format":"sha512","side":null}'
case("ModEntry", "side_null", d, err("expected value", at(d, "null", end=False)))
d = '{"filename":"a.jar","url":"u","hash":"h","hash_format":"sha512","side":"Client"}'
case("ModEntry", "side_capitalised", d,
     err("unknown variant `Client`, expected one of `both`, `client`, `server`", at(d, '"Client"')))
d = '{"filename":"a.jar","url":"u","hash":"h","hash_format":"sha512","side":{"server":null}}'
case("ModEntry", "side_as_object", d, MOD_OUT.replace('"both"', '"server"'))
d = '{"filename":"a.jar","url":"u","hash":"h","hash_format":"sha512","source":5}'
case("ModEntry", "source_number", d, err("expected value", at(d, ":5")))
d = '{"filename":"a.jar","url":"u","hash":"h","hash_format":"md5"}'
case("ModEntry", "hash_format_unknown", d,
     err("unknown variant `md5`, expected one of `sha256`, `sha512`, `sha1`", at(d, '"md5"')))
case("ModEntry", "array_of_5", '["a.jar","","u","h","sha512"]', MOD_OUT)
d = '["a.jar","","u","h"]'
case("ModEntry", "array_of_4", d, err("invalid length 4, expected struct ModEntry with 9 elements", len(d)))
d = '["a.jar"]'
case("ModEntry", "array_of_1", d, err("invalid length 2, expected struct ModEntry with 9 elements", len(d)))
d = '["a.jar","","u","h","sha512",0,"both","mirror",false,1]'
case("ModEntry", "array_of_10", d, err("trailing characters", at(d, ",1]") - 1))
for v, msg in [("1.5", "invalid type: floating point `1.5`, expected u64"),
               ("-1", "invalid value: integer `-1`, expected u64"),
               ("1e3", "invalid type: floating point `1000.0`, expected u64"),
               ("-0", "invalid type: floating point `-0.0`, expected u64")]:
    d = '{"filename":"a.jar","url":"u","hash":"h","hash_format":"sha1","size":' + v + '}'
    case("ModEntry", "size_" + v.replace("-", "minus").replace(".", "_"), d, err(msg, at(d, v)))
d = '{"path":"config/x","url":"u","hash":"h"}'
case("ExtraEntry", "hash_format_missing", d, err("missing field `hash_format`", len(d)))
d = '{"url":"u","hash":"h","size":1,"uncompressed_size":2,"compression":"xz"}'
case("Bundle", "hash_format_missing", d, err("missing field `hash_format`", len(d)))

# ---- release list and update information ----
case("UpdateManifest", "version_only", '{"version":"0.1.25"}',
     '{"version":"0.1.25","url":"","sig":"","notes":"","pub_date":"","releases":[],"platforms":{}}')
d = '{"notes":"n"}'
case("UpdateManifest", "version_missing", d, err("missing field `version`", len(d)))
for key, exp in [("url", "a string"), ("notes", "a string"), ("pub_date", "a string"),
                 ("releases", "a sequence"), ("platforms", "a map")]:
    d = '{"version":"1","' + key + '":null}'
    case("UpdateManifest", "null_" + key, d, err("invalid type: null, expected " + exp, at(d, "null")))
d = '{"version":"1","platforms":{"windows-x86_64":{"url":"u"}}}'
case("UpdateManifest", "platform_without_sig", d, err("missing field `sig`", at(d, '"u"}')))
d = '{"version":"1","platforms":{"k":{"url":"a","sig":"1"},"k":{"url":"b","sig":"2"}}}'
case("UpdateManifest", "platform_key_twice", d,
     '{"version":"1","url":"","sig":"","notes":"","pub_date":"","releases":[],"platforms":{"k":{"url":"b","sig":"2"}}}')
d = '[]'
case("UpdateManifest", "empty_array", d, err("invalid length 0, expected struct UpdateManifest with 7 elements", 2))
d = '{"version":"1","releases":[{"notes":"x"}]}'
case("UpdateManifest", "release_without_version", d, err("missing field `version`", at(d, '"x"}')))
d = '{"version":"1","platforms":{"a":["u"]}}'
case("UpdateManifest", "payload_array_of_1", d,
     err("invalid length 1, expected struct PlatformPayload with 2 elements", at(d, '["u"]')))

INFO_OUT = ('{"available":true,"current_version":"0.1.24","latest_version":"0.1.25","notes":"n","url":"u",'
            '"sig":"s","changelog":[]}')
case("UpdateInfo", "page_copy_with_extra_keys",
     '{"sig":"s","url":"u","notes":"n","latest_version":"0.1.25","current_version":"0.1.24","available":true,"shown":1}',
     value=INFO_OUT)
case("UpdateInfo", "array_of_6", '[true,"0.1.24","0.1.25","n","u","s"]', value=INFO_OUT)
case("UpdateInfo", "array_of_5", '[true,"0.1.24","0.1.25","n","u"]',
     value="invalid length 5, expected struct UpdateInfo with 7 elements")
case("UpdateInfo", "array_of_8", '[true,"0.1.24","0.1.25","n","u","s",[],1]',
     value="invalid length 8, expected fewer elements in array")
case("UpdateInfo", "available_as_text",
     '{"available":"true","current_version":"0.1.24","latest_version":"0.1.25","notes":"n","url":"u","sig":"s"}',
     value='invalid type: string "true", expected a boolean')
case("UpdateInfo", "url_missing",
     '{"available":true,"current_version":"0.1.24","latest_version":"0.1.25","notes":"n","sig":"s"}',
     value="missing field `url`")
case("UpdateInfo", "bad_values_named_in_key_order",
     '{"url":5,"available":"no","current_version":"0.1.24","latest_version":"0.1.25","notes":"n","sig":"s"}',
     value='invalid type: string "no", expected a boolean')
case("UpdateInfo", "changelog_entry_without_version",
     '{"available":true,"current_version":"0.1.24","latest_version":"0.1.25","notes":"n","url":"u","sig":"s",'
     '"changelog":[{"notes":"x"}]}',
     value="missing field `version`")

# ---- stored records ----
SETTINGS_DEFAULT = ('{"channel":"stable","migrated_default_stable":false,"extra_jvm_args":"",'
                    '"wrapper_command":"","max_heap_mb":null}')
case("Settings", "empty_object", "{}", SETTINGS_DEFAULT)
case("Settings", "empty_array", "[]", SETTINGS_DEFAULT)
case("Settings", "only_unknown_keys", '{"theme":"dark","x":[1]}', SETTINGS_DEFAULT)
case("Settings", "channel_beta", '{"channel":"beta"}', SETTINGS_DEFAULT.replace('"stable"', '"beta"'))
case("Settings", "array_dev_true", '["dev",true]',
     SETTINGS_DEFAULT.replace('"stable"', '"dev"').replace('false', 'true'))
d = '{"channel":"Beta"}'
case("Settings", "channel_capitalised", d,
     err("unknown variant `Beta`, expected one of `stable`, `beta`, `dev`", at(d, '"Beta"')))
d = '{"channel":null}'
case("Settings", "channel_null", d, err("expected value", at(d, "null", end=False)))
d = '{"channel":"beta","channel":"beta"}'
case("Settings", "channel_twice", d, err("duplicate field `channel`", at(d, '"channel"', 1)))
d = '{"extra_jvm_args":null}'
case("Settings", "jvm_args_null", d, err("invalid type: null, expected a string", at(d, "null")))
for v, out in [("null", None), ("0", None), ("4294967295", None),
               ("4294967296", "invalid value: integer `4294967296`, expected u32"),
               ("-1", "invalid value: integer `-1`, expected u32"),
               ("2048.0", "invalid type: floating point `2048.0`, expected u32"),
               ("2e3", "invalid type: floating point `2000.0`, expected u32"),
               ('"2048"', 'invalid type: string "2048", expected u32')]:
    d = '{"max_heap_mb":' + v + '}'
    expected = (SETTINGS_DEFAULT.replace('"max_heap_mb":null', '"max_heap_mb":' + v) if out is None
                else err(out, at(d, v)))
    case("Settings", "max_heap_" + v.replace('"', 'q').replace("-", "minus").replace(".", "_"), d, expected)
case("Settings", "byte_order_mark", '\ufeff{}', err("expected value", 1))
d = "null"
case("Settings", "null", d, err("invalid type: null, expected struct Settings", 4))
d = '["dev",true,"","",null,1]'
case("Settings", "array_of_6", d, err("trailing characters", at(d, ",1]") - 1))

PROFILE = '{"username":"u","uuid":"id","pubkey_b64":"k","server":"s","registered_at":-5}'
case("Profile", "negative_time", PROFILE, PROFILE)
d = PROFILE.replace(',"registered_at":-5', '')
case("Profile", "time_missing", d, err("missing field `registered_at`", len(d)))
d = '{"username":"u","pubkey_b64":"k","registered_at":1}'
case("Profile", "uuid_and_server_missing", d, err("missing field `uuid`", len(d)))
d = PROFILE.replace('-5', '"5"')
case("Profile", "time_as_text", d, err('invalid type: string "5", expected i64', at(d, '"5"')))
d = PROFILE.replace('-5', '1.5')
case("Profile", "time_with_fraction", d, err("invalid type: floating point `1.5`, expected i64", at(d, "1.5")))
case("Profile", "array_of_5", '["u","id","k","s",-5]', PROFILE)
d = '["u","id","k","s"]'
case("Profile", "array_of_4", d, err("invalid length 4, expected struct Profile with 5 elements", len(d)))

SESSION = '{"nickname":"n","session_token":"t","issued_at":1,"expires_at":2}'
case("Session", "object", ' ' + SESSION + '\n', SESSION)
case("Session", "null", "null", err("invalid type: null, expected struct Session", 4))
case("Session", "empty", "", err("EOF while parsing a value", 0))
d = SESSION + "x"
case("Session", "trailing_text", d, err("trailing characters", len(d)))

# ---- API answers ----
case("RegisterResponse", "extra_keys", '{"username":"u","extra":{"a":1},"uuid":"1","server":"s","n":null}',
     '{"username":"u","uuid":"1","server":"s"}')
case("RegisterResponse", "array_form", '["u","1","s"]', '{"username":"u","uuid":"1","server":"s"}')
d = '{"username":"player","uuid":"xy"}'
case("RegisterResponse", "server_missing", d, err("missing field `server`", len(d)))
case("RegisterResponse", "text_body", '"ok"', err('invalid type: string "ok", expected struct RegisterResponse', 4))
BAN_OUT = '{"error":"banned","reason":null,"challenge":"c1"}'
case("FingerprintBannedError", "without_reason", '{"error":"banned","challenge":"c1"}', BAN_OUT)
case("FingerprintBannedError", "null_reason", '{"error":"banned","reason":null,"challenge":"c1"}', BAN_OUT)
case("FingerprintBannedError", "text_reason", '{"error":"banned","reason":"r","challenge":"c1"}',
     BAN_OUT.replace('null', '"r"'))
d = '["banned","c1"]'
case("FingerprintBannedError", "array_of_2", d,
     err("invalid length 2, expected struct FingerprintBannedError with 3 elements", len(d)))
case("FingerprintBannedError", "array_of_3", '["banned",null,"c1"]', BAN_OUT)
d = '{"error":"banned"}'
case("FingerprintBannedError", "challenge_missing", d, err("missing field `challenge`", len(d)))
d = '{"username":"u","sha256":"h","model":"classic","size_bytes":-1}'
case("UploadSkinResponse", "negative_size", d, err("invalid value: integer `-1`, expected u64", at(d, "-1")))
d = '{"ticket":"tt","expires_in":3600.5}'
case("LoginResponse", "fractional_expiry", d, err("invalid type: floating point `3600.5`, expected i64", 34))
case("LoginResponse", "negative_expiry", '{"ticket":"t","expires_in":-1}', '{"ticket":"t","expires_in":-1}')
d = '{"nonce_b64":"bm9uY2U="}'
case("ChallengeResponse", "expiry_missing", d, err("missing field `expires_at`", len(d)))
case("IssueTempPasswordResponse", "object", '{"username":"u","temp_password":"p","expires_at":9}',
     '{"username":"u","temp_password":"p","expires_at":9}')

# ---- write ----
for record in {c[0] for c in cases}:
    shutil.rmtree(os.path.join(here, record), ignore_errors=True)
for record, name, doc, out, value in cases:
    folder = os.path.join(here, record)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name + ".json"), "w", encoding="utf-8", newline="") as f:
        f.write(doc)
    if out is not None:
        with open(os.path.join(folder, name + ".out"), "w", encoding="utf-8", newline="") as f:
            f.write(out + "\n")
    if value is not None:
        with open(os.path.join(folder, name + ".value.out"), "w", encoding="utf-8", newline="") as f:
            f.write(value + "\n")
print(f"{len(cases)} cases")
