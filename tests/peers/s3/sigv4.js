'use strict';
// AWS Signature Version 4 as S3 checks it: canonical request, string to sign,
// signing key, and the chunk signatures of aws-chunked bodies.

const crypto = require('crypto');

const ALGORITHM = 'AWS4-HMAC-SHA256';
const EMPTY_SHA256 = crypto.createHash('sha256').update('').digest('hex');
const UNRESERVED = /[A-Za-z0-9\-._~]/;

function sha256Hex(data) {
  return crypto.createHash('sha256').update(data).digest('hex');
}

function hmac(key, data) {
  return crypto.createHmac('sha256', key).update(data, 'utf8').digest();
}

function signingKey(secret, date, region, service) {
  const kDate = hmac('AWS4' + secret, date);
  const kRegion = hmac(kDate, region);
  const kService = hmac(kRegion, service);
  return hmac(kService, 'aws4_request');
}

// Node hands the request line over as latin1 text: one character per byte.
function percentDecode(text) {
  const raw = Buffer.from(text, 'latin1');
  const out = [];
  for (let i = 0; i < raw.length; i++) {
    const hex = raw.subarray(i + 1, i + 3).toString('latin1');
    if (raw[i] === 0x25 && /^[0-9A-Fa-f]{2}$/.test(hex)) {
      out.push(parseInt(hex, 16));
      i += 2;
    } else {
      out.push(raw[i]);
    }
  }
  return Buffer.from(out);
}

// UriEncode of the AWS description: every byte but the unreserved ones as %XX.
function uriEncode(bytes) {
  let out = '';
  for (const byte of bytes) {
    const ch = String.fromCharCode(byte);
    out += UNRESERVED.test(ch) ? ch : '%' + byte.toString(16).toUpperCase().padStart(2, '0');
  }
  return out;
}

// S3 signs the path encoded once, segment by segment, without normalising it:
// "a//b" and "/./" stay as they are.
function canonicalUri(rawPath) {
  if (!rawPath) return '/';
  return rawPath
    .split('/')
    .map(segment => uriEncode(percentDecode(segment)))
    .join('/');
}

function queryPairs(rawQuery) {
  if (!rawQuery) return [];
  return rawQuery
    .split('&')
    .filter(part => part !== '')
    .map(part => {
      const eq = part.indexOf('=');
      const name = eq < 0 ? part : part.slice(0, eq);
      const value = eq < 0 ? '' : part.slice(eq + 1);
      return [percentDecode(name).toString('utf8'), percentDecode(value).toString('utf8'), name, value];
    });
}

function canonicalQuery(rawQuery, leaveOut) {
  return queryPairs(rawQuery)
    .filter(([name]) => name !== leaveOut)
    .map(([, , rawName, rawValue]) => [uriEncode(percentDecode(rawName)), uriEncode(percentDecode(rawValue))])
    .sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : a[1] < b[1] ? -1 : a[1] > b[1] ? 1 : 0))
    .map(([name, value]) => `${name}=${value}`)
    .join('&');
}

// All values a header was sent with, in order, from Node's raw header list.
function headerValues(rawHeaders, name) {
  const values = [];
  for (let i = 0; i < rawHeaders.length; i += 2) {
    if (rawHeaders[i].toLowerCase() === name) values.push(rawHeaders[i + 1]);
  }
  return values;
}

function canonicalHeaders(rawHeaders, signedHeaders) {
  return signedHeaders
    .map(name => {
      const values = headerValues(rawHeaders, name).map(v => v.trim().replace(/\s+/g, ' '));
      return `${name}:${values.join(',')}\n`;
    })
    .join('');
}

function canonicalRequest({ method, rawPath, rawQuery, rawHeaders, signedHeaders, payloadHash, leaveOut }) {
  return [
    method,
    canonicalUri(rawPath),
    canonicalQuery(rawQuery, leaveOut),
    canonicalHeaders(rawHeaders, signedHeaders),
    signedHeaders.join(';'),
    payloadHash,
  ].join('\n');
}

function stringToSign(amzDate, scope, canonical) {
  return [ALGORITHM, amzDate, scope, sha256Hex(canonical)].join('\n');
}

function signature(key, text) {
  return crypto.createHmac('sha256', key).update(text, 'utf8').digest('hex');
}

function sameSignature(a, b) {
  const x = Buffer.from(String(a));
  const y = Buffer.from(String(b));
  return x.length === y.length && crypto.timingSafeEqual(x, y);
}

// "AWS4-HMAC-SHA256 Credential=ID/DATE/REGION/SERVICE/aws4_request, SignedHeaders=a;b, Signature=hex"
function parseAuthorization(header) {
  const match = /^AWS4-HMAC-SHA256\s+(.*)$/s.exec(header);
  if (!match) return null;
  const fields = {};
  for (const part of match[1].split(',')) {
    const eq = part.indexOf('=');
    if (eq > 0) fields[part.slice(0, eq).trim()] = part.slice(eq + 1).trim();
  }
  if (!fields.Credential || !fields.SignedHeaders || !fields.Signature) return null;
  return { credential: fields.Credential, signedHeaders: fields.SignedHeaders, signature: fields.Signature };
}

// Credential = access key id / date / region / service / aws4_request.
function parseCredential(credential) {
  const parts = credential.split('/');
  if (parts.length < 5) return null;
  const tail = parts.slice(-4);
  return {
    accessKeyId: parts.slice(0, -4).join('/'),
    date: tail[0],
    region: tail[1],
    service: tail[2],
    terminal: tail[3],
    scope: tail.join('/'),
  };
}

function amzDateToMs(amzDate) {
  const m = /^(\d{4})(\d{2})(\d{2})T(\d{2})(\d{2})(\d{2})Z$/.exec(amzDate || '');
  if (!m) return NaN;
  return Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]);
}

/**
 * Decodes an aws-chunked body as it streams in and checks each chunk's
 * signature (when `verify` is given: {key, amzDate, scope, seed}).
 * push() hands decoded bytes to onData; `error` holds the first fault.
 */
class ChunkedDecoder {
  constructor(verify, onData) {
    this.verify = verify;
    this.onData = onData;
    this.previous = verify ? verify.seed : null;
    this.state = 'size';
    this.line = [];
    this.lineLength = 0;
    this.remaining = 0;
    this.crlfLeft = 0;
    this.chunkSignature = null;
    this.hash = null;
    this.decoded = 0;
    this.trailers = {};
    this.error = null;
    this.done = false;
  }

  push(buffer) {
    let i = 0;
    while (i < buffer.length && !this.error && !this.done) {
      if (this.state === 'data') i = this.takeData(buffer, i);
      else if (this.state === 'crlf') i = this.takeCrlf(buffer, i);
      else i = this.takeLine(buffer, i);
    }
  }

  takeData(buffer, i) {
    const piece = buffer.subarray(i, i + Math.min(this.remaining, buffer.length - i));
    this.hash.update(piece);
    this.onData(piece);
    this.decoded += piece.length;
    this.remaining -= piece.length;
    if (this.remaining === 0) {
      this.checkChunk(this.hash.digest('hex'));
      this.state = 'crlf';
      this.crlfLeft = 2;
    }
    return i + piece.length;
  }

  takeCrlf(buffer, i) {
    const expected = this.crlfLeft === 2 ? 0x0d : 0x0a;
    if (buffer[i] !== expected) this.error = { code: 'IncompleteBody', message: 'Malformed aws-chunked body' };
    this.crlfLeft -= 1;
    if (this.crlfLeft === 0) this.state = 'size';
    return i + 1;
  }

  takeLine(buffer, i) {
    const nl = buffer.indexOf(0x0a, i);
    const end = nl < 0 ? buffer.length : nl;
    this.line.push(buffer.subarray(i, end));
    this.lineLength += end - i;
    if (this.lineLength > 8192) {
      this.error = { code: 'IncompleteBody', message: 'aws-chunked header line too long' };
      return buffer.length;
    }
    if (nl < 0) return buffer.length;
    const text = Buffer.concat(this.line).toString('latin1').replace(/\r$/, '');
    this.line = [];
    this.lineLength = 0;
    if (this.state === 'size') this.startChunk(text);
    else this.addTrailer(text);
    return nl + 1;
  }

  startChunk(text) {
    const [sizeText, ...extensions] = text.split(';');
    const size = parseInt(sizeText, 16);
    if (!/^[0-9A-Fa-f]+$/.test(sizeText.trim()) || Number.isNaN(size)) {
      this.error = { code: 'IncompleteBody', message: `Bad aws-chunked chunk size "${sizeText}"` };
      return;
    }
    const sig = extensions.map(e => e.trim()).find(e => e.startsWith('chunk-signature='));
    this.chunkSignature = sig ? sig.slice('chunk-signature='.length) : null;
    this.hash = crypto.createHash('sha256');
    this.remaining = size;
    if (size > 0) {
      this.state = 'data';
    } else {
      this.checkChunk(EMPTY_SHA256);
      this.state = 'trailer';
    }
  }

  addTrailer(text) {
    if (text === '') {
      this.done = true;
      return;
    }
    const colon = text.indexOf(':');
    if (colon > 0) this.trailers[text.slice(0, colon).trim().toLowerCase()] = text.slice(colon + 1).trim();
  }

  checkChunk(dataHash) {
    if (!this.verify) return;
    const text = ['AWS4-HMAC-SHA256-PAYLOAD', this.verify.amzDate, this.verify.scope, this.previous, EMPTY_SHA256, dataHash].join('\n');
    const expected = signature(this.verify.key, text);
    if (!this.chunkSignature || !sameSignature(expected, this.chunkSignature)) {
      this.error = {
        code: 'SignatureDoesNotMatch',
        message: 'The request signature we calculated does not match the signature you provided. Check your key and signing method.',
        extra: { StringToSign: text, SignatureProvided: this.chunkSignature || '' },
      };
    }
    this.previous = expected;
  }
}

module.exports = {
  ALGORITHM,
  EMPTY_SHA256,
  sha256Hex,
  signingKey,
  percentDecode,
  uriEncode,
  canonicalUri,
  canonicalQuery,
  queryPairs,
  headerValues,
  canonicalRequest,
  stringToSign,
  signature,
  sameSignature,
  parseAuthorization,
  parseCredential,
  amzDateToMs,
  ChunkedDecoder,
};
