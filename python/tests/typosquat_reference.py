"""A plain-Python model of the typosquat check (catalogue, metrics, decision), written
independently of the C++ core so tests and benchmarks can compare against it."""

PYTHON = [
    "requests", "numpy", "pandas", "flask", "django", "boto3", "urllib3", "setuptools",
    "wheel", "pip", "six", "python-dateutil", "pyyaml", "certifi", "idna",
    "charset-normalizer", "typing-extensions", "packaging", "cryptography", "pillow",
    "scipy", "matplotlib", "sqlalchemy", "click", "jinja2", "markupsafe", "werkzeug",
    "colorama", "attrs", "pluggy", "pytest", "coverage", "toml", "tomli",
    "importlib-metadata", "zipp", "platformdirs", "filelock", "virtualenv", "tqdm", "rich",
    "httpx", "pydantic", "fastapi", "uvicorn", "gunicorn", "celery", "redis", "psycopg2",
    "aiohttp", "beautifulsoup4", "lxml", "scrapy", "selenium", "paramiko", "fabric",
    "ansible", "black", "ruff", "mypy", "isort", "flake8", "pylint", "bandit", "pre-commit",
    "sphinx", "mkdocs", "docker", "kubernetes", "tensorflow", "torch", "scikit-learn",
    "transformers", "openai", "langchain", "streamlit", "gradio", "jupyter", "notebook",
    "ipython", "sympy", "networkx", "seaborn", "plotly", "dash", "bokeh", "arrow",
    "pendulum", "orjson", "ujson", "msgpack", "protobuf", "grpcio", "boto3",
    "google-cloud-storage", "azure-storage-blob", "moto", "sentry-sdk", "loguru",
    "structlog", "python-dotenv", "decouple", "alembic", "marshmallow", "pydantic-settings",
    "typer",
]

NODE = [
    "express", "react", "react-dom", "next", "vue", "angular", "svelte", "typescript",
    "lodash", "axios", "moment", "dayjs", "date-fns", "webpack", "vite", "esbuild", "rollup",
    "parcel", "babel", "eslint", "prettier", "jest", "mocha", "chai", "vitest",
    "tailwindcss", "postcss", "autoprefixer", "sass", "less", "mongoose", "sequelize",
    "prisma", "typeorm", "knex", "socket.io", "ws", "graphql", "apollo-server", "commander",
    "yargs", "chalk", "inquirer", "ora", "dotenv", "cors", "helmet", "morgan", "compression",
    "jsonwebtoken", "bcrypt", "passport", "uuid", "nanoid", "zod", "joi", "yup", "ajv",
    "rxjs", "redux", "zustand", "mobx", "puppeteer", "playwright", "cheerio", "jsdom",
    "node-fetch", "got", "superagent", "undici", "sharp", "jimp", "canvas", "nodemailer",
    "bull", "ioredis", "winston", "pino", "bunyan", "glob", "minimatch", "chokidar",
    "fs-extra", "semver", "debug", "rimraf", "cross-env",
]

RUST = [
    "serde", "serde_json", "tokio", "clap", "reqwest", "rand", "log", "regex", "chrono",
    "anyhow", "thiserror", "tracing", "hyper", "axum", "actix-web", "rocket", "diesel",
    "sqlx", "sea-orm", "rayon", "crossbeam", "parking_lot", "syn", "quote", "proc-macro2",
    "bytes", "futures", "async-trait", "uuid", "url", "base64", "sha2", "ring", "toml",
    "config", "dotenv", "tower", "tonic", "prost", "criterion", "proptest", "pyo3", "napi",
    "wasm-bindgen", "itertools", "once_cell", "lazy_static", "strsim", "similar", "difflib",
    "tempfile", "walkdir", "glob",
]

CATALOGUE = {"python": PYTHON, "node": NODE, "rust": RUST}

PREFIXES = ["python-", "py-", "pip-", "node-", "js-", "npm-", "go-"]
SUFFIXES = [
    "-python", "-py", "-pip", "-js", "-node", "-dev", "-utils", "-lib", "-tool", "-tools",
    "-helper", "-helpers", "-core", "-base", "-pro", "-plus", "-extra", "-ng", "-v2", "-next",
    "-official", "-sdk", "-api", "-cli", "-client",
]


def normalize(name):
    # str.lower() is the full default mapping with the final-sigma rule, as required.
    return name.lower().replace("-", "_").replace(".", "_")


def nbytes(s):
    return len(s.encode("utf-8"))


def levenshtein(a, b):
    prev = list(range(len(b) + 1))
    for i, ca in enumerate(a, 1):
        cur = [i]
        for j, cb in enumerate(b, 1):
            cur.append(min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (ca != cb)))
        prev = cur
    return prev[-1]


def normalized_levenshtein(a, b):
    if not a and not b:
        return 1.0
    return 1.0 - levenshtein(a, b) / max(len(a), len(b))


def jaro(a, b):
    if not a and not b:
        return 1.0
    if not a or not b:
        return 0.0
    w = max(max(len(a), len(b)) // 2 - 1, 0)
    b_used = [False] * len(b)
    a_paired = []
    for i, ca in enumerate(a):
        for j in range(max(0, i - w), min(len(b), i + w + 1)):
            if not b_used[j] and b[j] == ca:
                b_used[j] = True
                a_paired.append(ca)
                break
    m = len(a_paired)
    if m == 0:
        return 0.0
    b_paired = [cb for cb, used in zip(b, b_used) if used]
    t = sum(x != y for x, y in zip(a_paired, b_paired)) // 2
    return (m / len(a) + m / len(b) + (m - t) / m) / 3


def jaro_winkler(a, b):
    j = jaro(a, b)
    if not j > 0.7:
        return j
    prefix = 0
    for x, y in zip(a[:4], b[:4]):
        if x != y:
            break
        prefix += 1
    return j + (0.1 * prefix) * (1 - j)


def similarity(a, b):
    weighted_nl = 0.4 * normalized_levenshtein(a, b)
    weighted_jw = 0.6 * jaro_winkler(a, b)
    return weighted_nl + weighted_jw


def result(query, suspect=False, match=None, distance=1.0, reason=None):
    return {
        "query": query,
        "is_suspect": suspect,
        "closest_match": match,
        "distance": distance,
        "reason": reason,
    }


def check(name, ecosystem, threshold=2):
    """What check_typosquat must return, computed step by step."""
    entries = CATALOGUE.get(ecosystem) if isinstance(ecosystem, str) else None
    if entries is None:
        return result(name)
    n = normalize(name)
    if any(normalize(e) == n for e in entries):
        return result(name, match=name, distance=0.0)
    for kind, affixes in (("prefix", PREFIXES), ("suffix", SUFFIXES)):
        for affix in affixes:
            a = normalize(affix)
            if kind == "prefix":
                rest = n[len(a):] if n.startswith(a) else None
            else:
                rest = n[: len(n) - len(a)] if n.endswith(a) else None
            if rest is not None and any(normalize(e) == rest for e in entries):
                why = f"Combosquatting: {kind} '{affix}' added to known package"
                return result(name, True, rest, 0.1, why)
    best = None
    best_s = None
    for e in entries:
        m = normalize(e)
        if abs(nbytes(n) - nbytes(m)) > threshold:
            continue
        s = similarity(n, m)
        if best is None or s > best_s:
            best, best_s = e, s
    if best is None:
        return result(name)
    d = levenshtein(n, normalize(best))
    if best_s > 0.85 and 1 <= d <= threshold:
        why = f"Levenshtein distance {d} from popular package (threshold: {threshold})"
        return result(name, True, best, 1 - best_s, why)
    return result(name, False, best, 1 - best_s)
