// A small client of the W3C WebDriver HTTP interface on node's fetch: every request has its own
// time-out, and every failure names the command and the driver's answer.
const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';

export class WebDriverError extends Error {
  constructor(message, code) {
    super(message);
    this.code = code;
  }
}

async function request(base, method, path, body, timeoutMs) {
  let response;
  try {
    response = await fetch(base + path, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeoutMs),
    });
  } catch (e) {
    const why = e?.name === 'TimeoutError' ? `no answer within ${timeoutMs} ms` : String(e?.cause ?? e);
    throw new WebDriverError(`${method} ${path}: ${why}`, 'no answer');
  }
  const text = await response.text();
  let parsed;
  try {
    parsed = JSON.parse(text);
  } catch {
    throw new WebDriverError(`${method} ${path}: HTTP ${response.status}, not JSON: ${text.slice(0, 200)}`, 'bad answer');
  }
  const value = parsed?.value;
  if (!response.ok || (value && typeof value === 'object' && typeof value.error === 'string')) {
    const code = value?.error ?? `HTTP ${response.status}`;
    throw new WebDriverError(`${method} ${path}: ${code}${value?.message ? ': ' + value.message : ''}`, code);
  }
  return value;
}

// Waits until the driver answers its status as ready.
export async function waitForDriver(base, timeoutMs) {
  const end = Date.now() + timeoutMs;
  let last = 'no answer';
  while (Date.now() < end) {
    try {
      const status = await request(base, 'GET', '/status', undefined, 1000);
      if (status?.ready === true) return;
      last = JSON.stringify(status);
    } catch (e) {
      last = e.message;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new WebDriverError(`the driver was not ready within ${timeoutMs} ms (${last})`, 'no driver');
}

export class Session {
  static async start(base, capabilities, timeoutMs) {
    const value = await request(base, 'POST', '/session', { capabilities: { alwaysMatch: capabilities } }, timeoutMs);
    return new Session(base, value.sessionId);
  }

  constructor(base, id) {
    this.base = base;
    this.id = id;
    this.commandTimeoutMs = 30000;
  }

  call(method, path, body, timeoutMs = this.commandTimeoutMs) {
    return request(this.base, method, `/session/${this.id}${path}`, body, timeoutMs);
  }

  async end(timeoutMs) {
    await request(this.base, 'DELETE', `/session/${this.id}`, undefined, timeoutMs);
  }

  title() {
    return this.call('GET', '/title');
  }

  windowHandles() {
    return this.call('GET', '/window/handles');
  }

  windowHandle() {
    return this.call('GET', '/window');
  }

  switchToWindow(handle) {
    return this.call('POST', '/window', { handle });
  }

  // Runs a function body in the page; its `return` value comes back.
  execute(script, ...args) {
    return this.call('POST', '/execute/sync', { script, args });
  }

  async find(selector, using = 'css selector') {
    const value = await this.call('POST', '/element', { using, value: selector });
    return value[ELEMENT_KEY];
  }

  async click(selector, using = 'css selector') {
    await this.call('POST', `/element/${await this.find(selector, using)}/click`, {});
  }

  async type(css, text) {
    const id = await this.find(css);
    await this.call('POST', `/element/${id}/clear`, {});
    await this.call('POST', `/element/${id}/value`, { text });
  }

  alertText() {
    return this.call('GET', '/alert/text');
  }

  acceptAlert() {
    return this.call('POST', '/alert/accept', {});
  }

  // PNG bytes of the whole window.
  async screenshot(timeoutMs = this.commandTimeoutMs) {
    return Buffer.from(await this.call('GET', '/screenshot', undefined, timeoutMs), 'base64');
  }
}
