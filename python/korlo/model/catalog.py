"""What the program model knows of the standard library and common packages: which calls send
to the network, run code, spawn processes, write files; which values are the user's secrets
or the host's identity; which calls decode. Qualified names are as the runtime resolves them
("os.system", "socket.socket.sendall" for the method of a socket instance).
"""

from __future__ import annotations

import re

# Calls that reach the network. The value is what the call does with its arguments: "send"
# (data may leave in any argument), "fetch" (the result is downloaded bytes), "both", or
# "dns" (the name looked up leaves the host).
NETWORK: dict[str, str] = {}
for _mod in ("urllib.request", "urllib2", "urllib", "six.moves.urllib.request"):
    NETWORK[f"{_mod}.urlopen"] = "both"
    NETWORK[f"{_mod}.urlretrieve"] = "fetch"
    NETWORK[f"{_mod}.OpenerDirector.open"] = "both"
    NETWORK[f"{_mod}.build_opener.open"] = "both"
for _mod in ("requests", "requests.api", "httpx", "requests.Session", "requests.session",
             "httpx.Client", "httpx.AsyncClient", "aiohttp.ClientSession", "urllib3",
             "urllib3.PoolManager", "urllib3.poolmanager.PoolManager", "urllib3.HTTPConnectionPool",
             "urllib3.connectionpool.connection_from_url", "urllib3.connection_from_url",
             "requests.sessions.Session", "httplib2.Http", "tornado.httpclient.HTTPClient",
             "tornado.httpclient.AsyncHTTPClient", "pycurl.Curl"):
    for _verb in ("get", "post", "put", "patch", "delete", "head", "options", "request",
                  "send", "stream", "fetch", "urlopen"):
        NETWORK[f"{_mod}.{_verb}"] = "both"
for _cls in ("http.client.HTTPConnection", "http.client.HTTPSConnection", "httplib.HTTPConnection",
             "httplib.HTTPSConnection", "six.moves.http_client.HTTPConnection",
             "six.moves.http_client.HTTPSConnection"):
    for _verb in ("request", "send", "putrequest", "putheader", "endheaders"):
        NETWORK[f"{_cls}.{_verb}"] = "send"
    NETWORK[f"{_cls}.getresponse"] = "fetch"
for _verb in ("send", "sendall", "sendto", "sendmsg", "sendfile", "connect", "connect_ex"):
    NETWORK[f"socket.socket.{_verb}"] = "send"
for _verb in ("recv", "recvfrom", "recv_into", "makefile"):
    NETWORK[f"socket.socket.{_verb}"] = "fetch"
NETWORK.update({
    "smtplib.SMTP.sendmail": "send", "smtplib.SMTP.send_message": "send",
    "smtplib.SMTP.login": "send", "smtplib.SMTP_SSL.sendmail": "send",
    "smtplib.SMTP_SSL.send_message": "send", "smtplib.SMTP_SSL.login": "send",
    "ftplib.FTP.storbinary": "send", "ftplib.FTP.storlines": "send", "ftplib.FTP.login": "send",
    "ftplib.FTP.retrbinary": "fetch", "ftplib.FTP_TLS.storbinary": "send",
    "websocket.create_connection.send": "send", "websocket.WebSocket.send": "send",
    "websockets.connect.send": "send", "websocket.WebSocketApp": "send",
    "socket.gethostbyname": "dns", "socket.gethostbyname_ex": "dns", "socket.getaddrinfo": "dns",
    "dns.resolver.resolve": "dns", "dns.resolver.query": "dns",
    "dns.resolver.Resolver.resolve": "dns", "dns.resolver.Resolver.query": "dns",
    "discord_webhook.DiscordWebhook": "send", "discord_webhook.DiscordWebhook.execute": "send",
    "dhooks.Webhook": "send", "dhooks.Webhook.send": "send",
    "discord.SyncWebhook.from_url": "send", "discord.Webhook.from_url": "send",
    "telebot.TeleBot.send_message": "send", "telebot.TeleBot.send_document": "send",
    "telegram.Bot.send_message": "send", "telegram.Bot.send_document": "send",
    "paramiko.SSHClient.connect": "send", "paramiko.Transport": "send",
    "xmlrpc.client.ServerProxy": "send", "xmlrpclib.ServerProxy": "send",
})

# Calls whose result is an object whose methods are named after another class: the socket a
# connection helper returns is a socket.
INSTANCE_OF: dict[str, str] = {
    "socket.create_connection": "socket.socket",
    "socket.socket.accept": "socket.socket",
    "socket.fromfd": "socket.socket",
    "ssl.wrap_socket": "socket.socket",
    "ssl.SSLContext.wrap_socket": "socket.socket",
    "ssl.create_default_context.wrap_socket": "socket.socket",
    "requests.session": "requests.Session",
    "requests.sessions.session": "requests.Session",
    "urllib.request.build_opener": "urllib.request.OpenerDirector",
    "urllib2.build_opener": "urllib.request.OpenerDirector",
    "smtplib.SMTP_SSL": "smtplib.SMTP",
    "http.client.HTTPSConnection": "http.client.HTTPConnection",
    "httplib.HTTPConnection": "http.client.HTTPConnection",
    "httplib.HTTPSConnection": "http.client.HTTPConnection",
    "six.moves.http_client.HTTPConnection": "http.client.HTTPConnection",
    "six.moves.http_client.HTTPSConnection": "http.client.HTTPConnection",
    "websocket.WebSocket": "websocket.create_connection",
    "pycurl.Curl": "pycurl.Curl",
}

# Calls that make a socket: their result marks what it reaches (a reverse shell joins one to a
# process's standard streams).
SOCKETS = frozenset({"socket.socket", "socket.create_connection", "socket.fromfd",
                     "socket.socketpair", "ssl.wrap_socket", "socket.socket.accept"})

# Calls that run Python code given as data.
EXEC = frozenset({
    "builtins.exec", "builtins.eval", "builtins.compile", "builtins.execfile",
    "types.FunctionType", "types.CodeType", "marshal.loads", "marshal.load", "pickle.loads",
    "pickle.load", "cPickle.loads", "_pickle.loads", "dill.loads", "cloudpickle.loads",
    "runpy.run_path", "runpy.run_module", "code.InteractiveInterpreter.runsource",
    "code.InteractiveInterpreter.runcode", "code.interact", "jsonpickle.decode",
    "torch.load", "joblib.load", "yaml.unsafe_load",
})
# Of those, the ones whose argument is Python source (a string that can be read in turn).
EXEC_SOURCE = frozenset({"builtins.exec", "builtins.eval", "builtins.compile",
                         "code.InteractiveInterpreter.runsource"})
# Native code loaded or run: a downloaded library, shellcode put in memory.
NATIVE = frozenset({
    "ctypes.CDLL", "ctypes.cdll.LoadLibrary", "ctypes.windll.LoadLibrary", "ctypes.WinDLL",
    "ctypes.PyDLL", "ctypes.OleDLL", "ctypes.windll.kernel32.VirtualAlloc",
    "ctypes.windll.kernel32.CreateThread", "ctypes.windll.kernel32.RtlMoveMemory",
    "ctypes.memmove", "ctypes.cast", "ctypes.CFUNCTYPE", "cffi.FFI.dlopen",
})

# Calls that start a process; the value says where the command is: "shell" (a command
# line), "argv" (a list, or a program and its arguments), "path" (a file opened).
SPAWN: dict[str, str] = {
    "os.system": "shell", "os.popen": "shell", "os.popen2": "shell", "os.popen3": "shell",
    "commands.getoutput": "shell", "commands.getstatusoutput": "shell",
    "subprocess.getoutput": "shell", "subprocess.getstatusoutput": "shell",
    "platform.popen": "shell", "asyncio.create_subprocess_shell": "shell",
    "subprocess.Popen": "argv", "subprocess.run": "argv", "subprocess.call": "argv",
    "subprocess.check_call": "argv", "subprocess.check_output": "argv",
    "asyncio.create_subprocess_exec": "argv", "pty.spawn": "argv",
    "os.startfile": "path", "webbrowser.open": "path",
    "sh.Command": "argv", "pexpect.spawn": "shell", "pexpect.run": "shell",
}
for _name in ("execl", "execle", "execlp", "execlpe", "execv", "execve", "execvp", "execvpe",
              "spawnl", "spawnle", "spawnlp", "spawnlpe", "spawnv", "spawnve", "spawnvp",
              "spawnvpe", "posix_spawn", "posix_spawnp"):
    SPAWN[f"os.{_name}"] = "argv"

# Calls whose result is the content of a file named by their first argument.
FILE_READERS = frozenset({
    "builtins.open", "io.open", "codecs.open", "pathlib.Path.read_text", "pathlib.Path.read_bytes",
    "pathlib.Path.open", "sqlite3.connect", "shutil.copy", "shutil.copyfile", "shutil.copy2",
    "shutil.copytree", "shutil.make_archive", "zipfile.ZipFile.write", "os.listdir", "os.walk",
    "os.scandir", "glob.glob", "glob.iglob", "pathlib.Path.glob", "pathlib.Path.rglob",
    "pathlib.Path.iterdir", "configparser.ConfigParser.read", "json.load", "netrc.netrc",
    "browser_cookie3.chrome", "browser_cookie3.firefox", "browser_cookie3.load",
    "browser_cookie3.edge",
})
# Calls that write their data to a file named by their first argument (or the receiver).
FILE_WRITERS = frozenset({
    "pathlib.Path.write_bytes", "pathlib.Path.write_text", "shutil.copyfileobj",
    "os.write", "builtins.open.write", "io.open.write", "codecs.open.write",
    "builtins.open.writelines", "pathlib.Path.open.write",
})
# Making a file executable (os.chmod with an execute bit).
CHMOD = frozenset({"os.chmod", "pathlib.Path.chmod", "os.fchmod"})

# Values that are the host's identity.
HOST_CALLS: dict[str, str] = {
    "socket.gethostname": "the host name", "platform.node": "the host name",
    "os.uname": "the host's name and system", "platform.uname": "the host's name and system",
    "getpass.getuser": "the user name", "os.getlogin": "the user name",
    "pwd.getpwuid": "the user's account", "uuid.getnode": "the MAC address",
    "socket.gethostbyname_ex": "the host's addresses", "psutil.users": "the logged-in users",
    "psutil.net_if_addrs": "the network addresses", "netifaces.interfaces": "the network addresses",
    "getmac.get_mac_address": "the MAC address", "win32api.GetUserName": "the user name",
    "win32api.GetComputerName": "the host name", "ctypes.windll.kernel32.GetComputerNameW":
        "the host name",
}
# Attributes that are the whole environment.
ENVIRON = frozenset({"os.environ", "os.environb", "posix.environ", "nt.environ"})
# Environment variables that hold secrets or identity (read one by one).
SECRET_ENV = re.compile(
    r"(?i)(token|secret|passw|pwd|api_?key|access_?key|private|credential|auth|session|cookie|"
    r"^aws_|^gh_|^github_|^npm_|^pypi|^twine|^ci_job|^azure|^gcp|^google_|webhook|^ssh|^gpg|"
    r"^user(name)?$|^logname$|^computername$|^hostname$|^userdomain$|^home(path)?$)")
# Values taken from the user's desktop.
DESKTOP_CALLS: dict[str, str] = {
    "pyperclip.paste": "the clipboard", "tkinter.Tk.clipboard_get": "the clipboard",
    "win32clipboard.GetClipboardData": "the clipboard", "clipboard.paste": "the clipboard",
    "PIL.ImageGrab.grab": "a screenshot", "ImageGrab.grab": "a screenshot",
    "pyautogui.screenshot": "a screenshot", "mss.mss.grab": "a screenshot",
    "mss.mss.shot": "a screenshot", "pynput.keyboard.Listener": "keystrokes",
    "keyboard.on_press": "keystrokes", "keyboard.hook": "keystrokes",
    "keyboard.record": "keystrokes", "keyboard.read_key": "keystrokes",
    "win32crypt.CryptUnprotectData": "decrypted browser secrets",
    "browser_cookie3.chrome": "browser cookies", "browser_cookie3.load": "browser cookies",
    "browser_cookie3.firefox": "browser cookies", "browser_cookie3.edge": "browser cookies",
}
# Services that tell a host its public address: asking them is taking the host's identity.
IP_LOOKUP = re.compile(r"(?i)(api\.ipify\.org|ipinfo\.io|ifconfig\.(me|co)|icanhazip\.com|"
                       r"checkip\.amazonaws\.com|ip-api\.com|ipapi\.co|myip\.|wtfismyip)")

# Paths of credential stores and the user's private data: reading one is taking secrets.
CREDENTIAL_PATH = re.compile(
    r"(?i)(\.ssh\b|id_rsa|id_ed25519|id_ecdsa|authorized_keys|\.aws[/\\]+credentials|"
    r"\.aws\b(?![/\\]+config)|\.npmrc|"
    r"\.pypirc|\.git-credentials|\.netrc|_netrc|\.docker[/\\]config|\.kube[/\\]config|"
    r"\.gnupg|\.config[/\\]gcloud|\.azure[/\\]|Login Data|Web Data|Local State|"
    r"\bCookies\b|cookies\.sqlite|logins\.json|key[34]\.db|Local Storage[/\\]leveldb|leveldb|"
    r"discord|Telegram Desktop|tdata\b|\bSlack\b|Exodus|Electrum|wallet\.dat|Atomic[/\\]|"
    r"Ethereum[/\\]keystore|MetaMask|nkbihfbeogaeaoehlefnkodbefgpgknn|Coinbase|Binance|"
    r"keychain|/etc/shadow|/etc/passwd|\.bash_history|\.zsh_history|FileZilla|"
    r"sitemanager\.xml|\.purple|Mozilla[/\\]Firefox[/\\]Profiles|Google[/\\]Chrome|"
    r"BraveSoftware|Microsoft[/\\]Edge|Opera Software|Yandex[/\\]YandexBrowser)")
# Chat endpoints that collect what is sent to them.
WEBHOOK = re.compile(r"(?i)(discord(app)?\.com/api(/v\d+)?/webhooks|api\.telegram\.org/bot|"
                     r"hooks\.slack\.com|webhook\.site|pipedream\.net|requestbin|"
                     r"interact\.sh|oast\.(fun|pro|live|site|online|me)|burpcollaborator|"
                     r"ngrok\.io|ngrok-free\.app|transfer\.sh|pastebin\.com/raw|"
                     r"api/webhooks|/bot\d+:)")

# Calls whose result is decoded from their argument; what the folder cannot read statically
# is still decoded text.
DECODERS = frozenset({
    "base64.b64decode", "base64.b32decode", "base64.b16decode", "base64.b85decode",
    "base64.a85decode", "base64.urlsafe_b64decode", "base64.standard_b64decode",
    "base64.decodebytes", "base64.decodestring", "binascii.a2b_base64", "binascii.a2b_hex",
    "binascii.unhexlify", "codecs.decode", "zlib.decompress", "bz2.decompress",
    "lzma.decompress", "gzip.decompress", "bytes.fromhex", "bytearray.fromhex",
    "urllib.parse.unquote", "urllib.parse.unquote_to_bytes", "html.unescape",
    "zlib.decompressobj.decompress",
})
# Decryption: what it gives cannot be read without running it.
DECRYPTERS = frozenset({
    "cryptography.fernet.Fernet.decrypt", "Crypto.Cipher.AES.new.decrypt",
    "Cryptodome.Cipher.AES.new.decrypt", "Crypto.Cipher.ARC4.new.decrypt",
    "Crypto.Cipher.DES.new.decrypt", "pyaes.AESModeOfOperationCTR.decrypt",
    "cryptography.hazmat.primitives.ciphers.Cipher.decryptor.update",
    "nacl.secret.SecretBox.decrypt", "rsa.decrypt", "xor.decrypt",
})
# Calls that take data in and give nothing of it back in a readable form.
SANITIZERS = frozenset({
    "hashlib.md5", "hashlib.sha1", "hashlib.sha256", "hashlib.sha512", "hashlib.new",
    "hashlib.blake2b", "hashlib.sha224", "hashlib.sha384", "hmac.new", "hmac.compare_digest",
    "hmac.digest", "builtins.len", "builtins.bool", "builtins.isinstance", "builtins.hash",
    "builtins.id", "os.path.exists", "os.path.isfile", "os.path.isdir", "builtins.print",
    "logging.debug", "logging.info", "logging.warning", "logging.error",
    "os.path.getsize", "os.path.getmtime", "builtins.type",
})

# Registry keys and folders that start programs at log-in.
PERSISTENCE_PATH = re.compile(
    r"(?i)(CurrentVersion[/\\]+Run|Start Menu[/\\]+Programs[/\\]+Startup|"
    r"[/\\]Startup[/\\]|\.config/autostart|LaunchAgents|LaunchDaemons|/etc/cron|"
    r"/var/spool/cron|\.bashrc|\.bash_profile|\.zshrc|\.profile\b|/etc/profile|"
    r"/etc/rc\.local|systemd/(user|system)/[^/]*\.service|/etc/init\.d)")
REGISTRY_WRITE = frozenset({"winreg.SetValueEx", "winreg.SetValue", "_winreg.SetValueEx",
                            "_winreg.SetValue", "winreg.CreateKey", "winreg.CreateKeyEx"})
REMOVE_TREE = frozenset({"shutil.rmtree", "os.removedirs"})

# Obfuscator runtimes and packers: their modules cannot be read by anyone but the runtime.
# Each alternative holds "pyarmor" or "pytransform", which the reader looks for first.
OBFUSCATOR = re.compile(r"(__pyarmor__|pyarmor_runtime|from pytransform import|"
                        r"__pyarmor_enter|pyarmor\.|_pytransform)")
# Names that packers make: thousands of them, drawn from a few look-alike letters or hex.
PACKER_NAME = re.compile(r"^(_*[lI1]{6,}|_*[O0]{6,}|_0x[0-9a-fA-F]{3,}|__[a-zA-Z0-9]{24,})$")

# Shell command lines, by what they do.
SHELL_DOWNLOAD = re.compile(
    r"(?i)\b(curl|wget|fetch|Invoke-WebRequest|iwr|Invoke-RestMethod|irm|DownloadString|"
    r"DownloadFile|Start-BitsTransfer|bitsadmin|certutil\b[^\n]*-urlcache|mshta|"
    r"New-Object\s+Net\.WebClient)\b")
SHELL_RUNS_FETCHED = re.compile(
    r"(?i)(\|\s*(ba|z|da|k)?sh\b|\|\s*python[\d.]*\b|\|\s*iex\b|\bIEX\b|Invoke-Expression|"
    r"\bsh\s+-c\b|&&\s*(\./|sh |bash |chmod)|;\s*(\./|sh |bash |chmod)|-enc(odedcommand)?\s|"
    r"\bstart\s+\S+\.exe|mshta|regsvr32|rundll32)")
SHELL_REVERSE = re.compile(
    r"(?i)(/dev/tcp/|/dev/udp/|\bnc(at)?\b[^\n|;]*\s-[a-z]*e\b|\bbash\s+-i\b|"
    r"\bsocat\b[^\n]*exec|Net\.Sockets\.TCPClient|TCPClient\(|\bmkfifo\b|"
    r"\btelnet\b[^\n]*\|\s*/bin/(ba)?sh)")
SHELL_DNS = re.compile(r"(?i)\b(nslookup|dig|host|ping|Resolve-DnsName)\b")
SHELL_DESTROY = re.compile(
    r"(?i)(\b(shutdown|poweroff|halt|reboot|init\s+0)\b|\brm\s+-[a-z]*r[a-z]*f?[a-z]*\s+(~|/|\$HOME|\*)"
    r"(\s|$|/\s|/\*)|\bformat\s+[a-z]:|\bdel\s+/[fsq]|\bmkfs\b|\bdd\s+if=/dev/(zero|random)|"
    r"vssadmin\s+delete|cipher\s+/w)")
SHELL_PERSIST = re.compile(
    r"(?i)(\bcrontab\b|schtasks\b[^\n]*/create|\breg(\.exe)?\s+add\b[^\n]*\\Run\b|"
    r"launchctl\s+load|systemctl\s+(--user\s+)?enable|>>\s*~?/?[^\s]*\.(bashrc|zshrc|profile))")
SHELL_HIDDEN = re.compile(r"(?i)(-w(indowstyle)?\s+hidden|-enc(odedcommand)?\s+[A-Za-z0-9+/=]{16,}|"
                          r"-nop\b|-noni\b|bypass)")
# A command that runs Python code given on its command line.
PYTHON_C = re.compile(r"(?i)(^|[\s/\\\"'])(python[\d.]*|py)(\.exe)?[\"']?\s+(-[a-zA-Z]*\s+)*-c\s")

# Module names that mean a setuptools or distutils command class.
COMMAND_BASES = re.compile(
    r"^(setuptools|distutils|setuptools\._distutils)(\.command(\.\w+)*)?\.(\w+)$")
COMMAND_NAMES = frozenset({
    "Command", "install", "develop", "egg_info", "build", "build_py", "build_ext",
    "build_clib", "build_scripts", "sdist", "bdist", "bdist_egg", "bdist_wheel", "install_lib",
    "install_scripts", "install_data", "install_egg_info", "editable_wheel", "dist_info",
    "test", "upload", "register", "clean", "check", "easy_install", "orig",
})
THREAD_CLASSES = frozenset({"threading.Thread", "multiprocessing.Process", "threading.Timer"})
# Calls that run a function given to them (now, later, or on another thread).
CALLBACK_RUNNERS = frozenset({
    "threading.Thread", "threading.Timer", "multiprocessing.Process", "atexit.register",
    "signal.signal", "threading.Thread.start", "concurrent.futures.ThreadPoolExecutor.submit",
    "_thread.start_new_thread", "thread.start_new_thread", "asyncio.run", "builtins.map",
    "functools.partial", "sys.settrace", "sys.setprofile", "builtins.filter",
})

# Calls that hand the user's keystrokes to the function given them.
KEY_CALLBACKS = frozenset({"pynput.keyboard.Listener", "keyboard.on_press", "keyboard.hook",
                           "keyboard.on_release", "pynput.mouse.Listener"})
CALLBACK_RUNNERS = CALLBACK_RUNNERS | KEY_CALLBACKS
