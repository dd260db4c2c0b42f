#!/usr/bin/env node
'use strict';
/*
 * S3 test peer: s3rver (which accepts any signature) behind a front that
 * checks every request as S3 does before passing it on.
 *
 *   node server.js --data DIR [--port 0] [--bucket NAME]... [--credential ID:SECRET]...
 *                  [--cert PEM --key PEM] [--log FILE] [--region us-east-1]
 *                  [--min-part-size BYTES] [--spool DIR]
 *                  [--damage-bodies N] [--etag-mismatch] [--sse-kms]
 *                  [--store-nothing] [--store-short N] [--head-lie etag|size]
 *                  [--lose-completion completed|aborted] [--endless-answer STATUS]
 *                  [--redirect STATUS:put|initiate|part]
 *                  [--outage after=N,seconds=S,status=503,code=SlowDown,retry-after=R,mode=status|reset,
 *                            scope=parts|puts|all]
 *
 * Prints its address (https://127.0.0.1:PORT) as the first stdout line once
 * it listens; serves until SIGTERM/SIGINT (or dies at once on SIGKILL).
 *
 * The front checks Signature Version 4 (Authorization header and presigned
 * query), the credential scope, the clock skew, an unsigned host or x-amz-*
 * header and the payload: a hex x-amz-content-sha256 must match the body, aws-chunked
 * bodies are decoded and each chunk signature checked; UNSIGNED-PAYLOAD is
 * accepted. A Content-MD5 header is checked against the body as S3 does
 * (InvalidDigest, BadDigest). A body is spooled to disk and handed to s3rver
 * only once it has arrived whole and checked, so an interrupted upload stores
 * nothing, as on S3.
 * It also answers what s3rver lacks: AbortMultipartUpload, ListParts, the size
 * limits of PutObject and UploadPart, the minimum part size and each part's
 * ETag on completion, an upload id used at another key than its own, and the
 * ETag S3 gives an object made by a multipart upload (the MD5 of the parts'
 * MD5s, "-" and the number of parts; s3rver gives the MD5 of the whole) in
 * the completion's answer and on HEAD and GET of the object, remembered per
 * key while the peer runs.
 *
 * Faults on request: --damage-bodies N flips a byte in the first N PUT bodies
 * as they arrive, as a broken network path would; --etag-mismatch answers
 * PUTs with the ETag of other bytes; --sse-kms answers PUTs as if the bucket
 * encrypted objects with KMS keys (whose ETags are no MD5), on HEAD and GET
 * of objects too.
 * Stand-ins for a proxy or a misrouted endpoint that answers for S3:
 * --store-nothing answers an object's single PUT 200 with the ETag of its
 * body and stores nothing; --store-short N stores the body less its last N
 * bytes and answers as if it stored all. --head-lie etag|size answers HEAD of
 * an object with the ETag of other bytes (of the same form) or a size one
 * byte larger. --lose-completion completed|aborted drops the answer to the
 * first CompleteMultipartUpload (closes the connection without one), after
 * completing the upload or after aborting it, so that the client's retry
 * hears NoSuchUpload. --endless-answer STATUS answers every PUT with STATUS
 * and a body that never ends (until the client stops reading, or 256 MiB);
 * its record holds the bytes sent (answer_bytes).
 * --redirect STATUS:SCOPE answers the first request in scope (put: a single
 * PUT of an object; initiate: the start of a multipart upload; part: a part's
 * PUT) with a redirect, its body read first: 301 PermanentRedirect or 307
 * TemporaryRedirect, S3's error document with its Endpoint (as S3 answers a
 * request sent to the endpoint of another region, or of a bucket just made),
 * and a Location header naming the address the request was sent to, so that
 * a client that followed it would be served there. The requests after it
 * pass. Its record has redirected: true.
 * --outage: the service down for a while. Once N requests in scope were
 * answered with success (after=, default 0; scope=parts: part uploads, the
 * default; puts: every PUT of an object, single or part; all: every request),
 * every request in scope is refused for S seconds (seconds=), counted from
 * the first one refused: answered status (default 503) with S3's error code
 * (default SlowDown) and, when given, Retry-After (retry-after=, seconds); or
 * with mode=reset its connection closed without an answer. A request is
 * refused when the outage is on as it comes in or as s3rver's success would be
 * answered (a part then stored but its success never told, as when the network
 * fails under it); the refusals of the outage's first second are held until
 * that second is over, so that every success answered before the outage
 * reaches the client before any refusal, and the successes after it wait until
 * every refusal is answered. Then requests are served again.
 * Each refused request's record has outage: true.
 *
 * Every request is logged as one JSON line (never a secret or a signature).
 */

const fs = require('fs');
const http = require('http');
const https = require('https');
const os = require('os');
const path = require('path');
const crypto = require('crypto');
const { Worker } = require('worker_threads');

const S3rver = require('s3rver');
const AWSAccount = require('s3rver/lib/models/account');
const sig = require('./sigv4');

const GiB = 1024 * 1024 * 1024;
const MAX_OBJECT_PUT = 5 * GiB;
const MAX_SKEW_MS = 15 * 60 * 1000;
const UPLOADS_DIR = '._S3rver_uploads';
const LOGGED_HEADERS = [
  'host', 'content-type', 'content-length', 'content-md5', 'content-encoding', 'transfer-encoding',
  'expect', 'user-agent', 'range',
];

function parseArgs(argv) {
  const options = {
    port: 0, buckets: [], credentials: [], region: 'us-east-1', minPartSize: 5 * 1024 * 1024,
    damageBodies: 0, etagMismatch: false, sseKms: false, storeNothing: false, storeShort: 0, headLie: null,
    loseCompletion: null, endlessAnswer: 0, outage: null, redirect: null,
  };
  for (let i = 0; i < argv.length; i++) {
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`${argv[i]} needs a value`);
      return argv[++i];
    };
    switch (argv[i]) {
      case '--data': options.data = value(); break;
      case '--port': options.port = Number(value()); break;
      case '--bucket': options.buckets.push(value()); break;
      case '--credential': options.credentials.push(value()); break;
      case '--cert': options.cert = value(); break;
      case '--key': options.key = value(); break;
      case '--log': options.log = value(); break;
      case '--region': options.region = value(); break;
      case '--min-part-size': options.minPartSize = Number(value()); break;
      case '--spool': options.spool = value(); break;
      case '--damage-bodies': options.damageBodies = Number(value()); break;
      case '--etag-mismatch': options.etagMismatch = true; break;
      case '--sse-kms': options.sseKms = true; break;
      case '--store-nothing': options.storeNothing = true; break;
      case '--store-short': options.storeShort = Number(value()); break;
      case '--head-lie': options.headLie = oneOf(argv[i], value(), ['etag', 'size']); break;
      case '--lose-completion': options.loseCompletion = oneOf(argv[i], value(), ['completed', 'aborted']); break;
      case '--endless-answer': options.endlessAnswer = Number(value()); break;
      case '--outage': options.outage = parseOutage(value()); break;
      case '--redirect': options.redirect = parseRedirect(value()); break;
      default: throw new Error(`unknown option ${argv[i]}`);
    }
  }
  if (!options.data) throw new Error('--data DIR is required');
  if (options.credentials.length === 0) {
    options.credentials = ['S3RVER:S3RVER', 'tavrel-test-id:tavrel-test-secret-KEY'];
  }
  options.ownSpool = !options.spool;
  options.spool = options.spool || fs.mkdtempSync(path.join(os.tmpdir(), 's3-spool-'));
  return options;
}

const OUTAGE_MESSAGES = {
  SlowDown: 'Please reduce your request rate.',
  ServiceUnavailable: 'Service is unable to handle request.',
  InternalError: 'We encountered an internal error. Please try again.',
  RequestTimeout: 'Your socket connection to the server was not read from or written to within the timeout period. ' +
    'Idle connections will be closed.',
};

/** --outage's value: comma-separated name=value pairs; its state (parts stored, first refusal) starts empty. */
function parseOutage(text) {
  const outage = { after: 0, seconds: 5, status: 503, code: 'SlowDown', retryAfter: null, mode: 'status',
    scope: 'parts', accepted: 0, began: null, refusing: 0, lastRefusal: 0 };
  for (const pair of text.split(',').filter(Boolean)) {
    const [name, given] = pair.split('=');
    switch (name) {
      case 'after': outage.after = Number(given); break;
      case 'seconds': outage.seconds = Number(given); break;
      case 'status': outage.status = Number(given); break;
      case 'code': outage.code = given; break;
      case 'retry-after': outage.retryAfter = given; break;
      case 'mode': outage.mode = oneOf('--outage mode', given, ['status', 'reset']); break;
      case 'scope': outage.scope = oneOf('--outage scope', given, ['parts', 'puts', 'all']); break;
      default: throw new Error(`--outage: unknown setting ${name}`);
    }
  }
  if (![outage.after, outage.seconds, outage.status].every(Number.isFinite)) {
    throw new Error('--outage: after, seconds and status are numbers');
  }
  return outage;
}

const REDIRECTS = {
  301: ['PermanentRedirect', 'The bucket you are attempting to access must be addressed using the specified endpoint. ' +
    'Please send all future requests to this endpoint.'],
  307: ['TemporaryRedirect', 'Please re-send this request to the specified temporary endpoint. ' +
    'Continue to use the original request endpoint for future requests.'],
};

/** --redirect's value: STATUS:SCOPE, answered once. */
function parseRedirect(text) {
  const [status, scope] = text.split(':');
  if (!REDIRECTS[status]) throw new Error(`--redirect takes one of the statuses ${Object.keys(REDIRECTS).join(', ')}`);
  return { status: Number(status), scope: oneOf('--redirect scope', scope, ['put', 'initiate', 'part']) };
}

/** The status --redirect answers this request with (the first one in its scope), or 0. */
function redirectStatus(options, req, where, query) {
  const redirect = options.redirect;
  if (!redirect || !where.key) return 0;
  const singlePut = req.method === 'PUT' && Object.keys(query).length === 0;
  const initiate = req.method === 'POST' && query.uploads !== undefined;
  const part = req.method === 'PUT' && isPart(query);
  if (!{ put: singlePut, initiate, part }[redirect.scope]) return 0;
  options.redirect = null;
  return redirect.status;
}

/** --redirect's answer, back to the address the request came to. */
async function answerRedirect(req, res, status, where, record) {
  record.redirected = true;
  await drain(req);
  const [code, message] = REDIRECTS[status];
  const scheme = req.socket.encrypted ? 'https' : 'http';
  const f = fault(status, code, message, { Endpoint: req.headers.host, Bucket: where.bucket });
  return sendFault(res, req, f, record, { Location: `${scheme}://${req.headers.host}${req.url}` });
}

const OUTAGE_HOLD_MS = 1000;
const OUTAGE_SETTLE_MS = 200;

function inOutage(options, req, where, query) {
  const outage = options.outage;
  if (!outage) return false;
  const put = req.method === 'PUT' && Boolean(where.key);
  return outage.scope === 'all' || (outage.scope === 'puts' ? put : put && isPart(query));
}

/**
 * Whether the outage refuses a request in its scope now, as it comes in or,
 * answering, as its success would be answered (which counts towards the
 * outage's beginning); its first refusal begins it.
 */
function outageRefuses(options, answering) {
  const outage = options.outage;
  if (outage.began === null) {
    if (outage.accepted < outage.after) {
      if (answering) outage.accepted += 1;
      return false;
    }
    outage.began = performance.now();
  }
  return performance.now() - outage.began < outage.seconds * 1000;
}

/** Whether a success may be answered: no outage began, or every refusal of it was answered a moment ago. */
function outageSettled(outage) {
  return !outage || outage.began === null ||
    (outage.refusing === 0 && performance.now() >= outage.lastRefusal + OUTAGE_SETTLE_MS);
}

/**
 * Waits (at most 30 s) until outageSettled: a refusal decided before the
 * outage ended but answered late (its body read first) reaches the client
 * before any success after it, as the two would in an outage.
 */
async function afterOutage(outage) {
  const deadline = performance.now() + 30000;
  while (!outageSettled(outage) && performance.now() < deadline) {
    await new Promise(resolve => setTimeout(resolve, 20));
  }
}

function isPart(query) {
  return query.partNumber !== undefined && query.uploadId !== undefined;
}

/** A request refused by the outage: S3's error answer, or its connection closed unanswered. */
async function refuseForOutage(req, res, options, record) {
  const outage = options.outage;
  record.outage = true;
  outage.refusing += 1;
  try {
    const hold = outage.began + OUTAGE_HOLD_MS - performance.now();
    if (hold > 0) await new Promise(resolve => setTimeout(resolve, hold));
    if (outage.mode === 'reset') return res.destroy();
    await drain(req);
    const extra = outage.retryAfter !== null ? { 'Retry-After': String(outage.retryAfter) } : {};
    const message = OUTAGE_MESSAGES[outage.code] || 'Please try again.';
    return sendFault(res, req, fault(outage.status, outage.code, message), record, extra);
  } finally {
    outage.refusing -= 1;
    outage.lastRefusal = performance.now();
  }
}

function oneOf(option, given, allowed) {
  if (!allowed.includes(given)) throw new Error(`${option} takes one of ${allowed.join(', ')}`);
  return given;
}

function credentialMap(list) {
  const map = new Map();
  for (const entry of list) {
    const colon = entry.indexOf(':');
    if (colon <= 0) throw new Error(`credential "${entry}" is not ID:SECRET`);
    map.set(entry.slice(0, colon), entry.slice(colon + 1));
  }
  return map;
}

// ---- answers -------------------------------------------------------------

function xmlEscape(text) {
  return String(text).replace(/[<>&'"]/g, c => ({ '<': '&lt;', '>': '&gt;', '&': '&amp;', "'": '&apos;', '"': '&quot;' }[c]));
}

function fault(status, code, message, extra = {}) {
  return { status, code, message, extra };
}

function errorXml(f, resource, requestId) {
  const fields = Object.entries(f.extra).map(([k, v]) => `<${k}>${xmlEscape(v)}</${k}>`).join('');
  return '<?xml version="1.0" encoding="UTF-8"?>\n' +
    `<Error><Code>${f.code}</Code><Message>${xmlEscape(f.message)}</Message>${fields}` +
    `<Resource>${xmlEscape(resource)}</Resource><RequestId>${requestId}</RequestId>` +
    `<HostId>${Buffer.from(requestId).toString('base64')}</HostId></Error>`;
}

function sendXml(res, req, status, body, extraHeaders = {}) {
  const payload = Buffer.from(body, 'utf8');
  res.writeHead(status, {
    'Content-Type': 'application/xml',
    'Content-Length': req.method === 'HEAD' ? 0 : payload.length,
    'x-amz-request-id': res.requestId,
    Server: 'AmazonS3',
    ...extraHeaders,
  });
  res.end(req.method === 'HEAD' ? undefined : payload);
}

function sendFault(res, req, f, record, extraHeaders = {}) {
  record.error = f.code;
  const byteText = t => Buffer.from(t, 'utf8').toString('hex').replace(/(..)/g, '$1 ').trim();
  const extra = { ...f.extra };
  if (extra.StringToSign !== undefined) extra.StringToSignBytes = byteText(extra.StringToSign);
  if (extra.CanonicalRequest !== undefined) extra.CanonicalRequestBytes = byteText(extra.CanonicalRequest);
  sendXml(res, req, f.status, errorXml({ ...f, extra }, req.url.split('?')[0], res.requestId),
    { Connection: 'close', ...extraHeaders });
}

// ---- authentication --------------------------------------------------------

function splitUrl(url) {
  const q = url.indexOf('?');
  return q < 0 ? [url, ''] : [url.slice(0, q), url.slice(q + 1)];
}

function queryMap(rawQuery) {
  const map = {};
  for (const [name, value] of sig.queryPairs(rawQuery)) map[name] = value;
  return map;
}

/** Returns {ok, accessKeyId, key, amzDate, scope, seed, payloadHash} or a fault. */
function authenticate(req, options, credentials, record) {
  const [rawPath, rawQuery] = splitUrl(req.url);
  const query = queryMap(rawQuery);
  const header = req.headers.authorization;
  if (header && query['X-Amz-Algorithm']) {
    return fault(400, 'InvalidArgument', 'Only one auth mechanism allowed; only the X-Amz-Algorithm query parameter, Signature query string parameter or the Authorization header should be specified');
  }
  let parsed;
  if (header) {
    record.auth = 'header';
    parsed = parseHeaderAuth(req, header);
  } else if (query['X-Amz-Algorithm']) {
    record.auth = 'query';
    parsed = parseQueryAuth(req, query);
  } else {
    record.auth = 'none';
    return fault(403, 'AccessDenied', 'Access Denied');
  }
  if (parsed.status) return parsed;
  record.access_key = parsed.credential.accessKeyId;
  record.signed_headers = parsed.signedHeaders.join(';');

  const scopeFault = checkScope(parsed, options);
  if (scopeFault) return scopeFault;
  const secret = credentials.get(parsed.credential.accessKeyId);
  if (secret === undefined) {
    return fault(403, 'InvalidAccessKeyId', 'The AWS Access Key Id you provided does not exist in our records.',
      { AWSAccessKeyId: parsed.credential.accessKeyId });
  }
  const timeFault = checkTime(parsed);
  if (timeFault) return timeFault;
  const hostFault = checkHostSigned(parsed);
  if (hostFault) return hostFault;
  const unsigned = Object.keys(req.headers).filter(h => h.startsWith('x-amz-') && !parsed.signedHeaders.includes(h));
  if (unsigned.length > 0) {
    return fault(403, 'AccessDenied', 'There were headers present in the request which were not signed',
      { HeadersNotSigned: unsigned.join(', ') });
  }

  const canonical = sig.canonicalRequest({
    method: req.method, rawPath, rawQuery, rawHeaders: req.rawHeaders,
    signedHeaders: parsed.signedHeaders, payloadHash: parsed.payloadHash,
    leaveOut: parsed.presigned ? 'X-Amz-Signature' : null,
  });
  const text = sig.stringToSign(parsed.amzDate, parsed.credential.scope, canonical);
  const c = parsed.credential;
  const key = sig.signingKey(secret, c.date, c.region, c.service);
  const expected = sig.signature(key, text);
  record.signature_ok = sig.sameSignature(expected, parsed.signature);
  if (!record.signature_ok) {
    return fault(403, 'SignatureDoesNotMatch',
      'The request signature we calculated does not match the signature you provided. Check your key and signing method.',
      { AWSAccessKeyId: c.accessKeyId, StringToSign: text, SignatureProvided: parsed.signature, CanonicalRequest: canonical });
  }
  return { ok: true, accessKeyId: c.accessKeyId, key, amzDate: parsed.amzDate, scope: c.scope, seed: expected,
    payloadHash: parsed.payloadHash };
}

function parseHeaderAuth(req, header) {
  if (!header.startsWith('AWS4-HMAC-SHA256')) {
    return fault(400, 'InvalidRequest', 'The authorization mechanism you have provided is not supported. Please use AWS4-HMAC-SHA256.');
  }
  const auth = sig.parseAuthorization(header);
  const credential = auth && sig.parseCredential(auth.credential);
  if (!auth || !credential) {
    return fault(400, 'AuthorizationHeaderMalformed', 'The authorization header is malformed; the authorization header requires three components: Credential, SignedHeaders, and Signature.');
  }
  const payloadHash = req.headers['x-amz-content-sha256'];
  if (payloadHash === undefined) {
    return fault(400, 'InvalidRequest', 'Missing required header for this request: x-amz-content-sha256');
  }
  const amzDate = req.headers['x-amz-date'] || isoFromHttpDate(req.headers.date);
  return { credential, signedHeaders: auth.signedHeaders.split(';'), signature: auth.signature, amzDate, payloadHash, presigned: false };
}

function parseQueryAuth(req, query) {
  if (query['X-Amz-Algorithm'] !== sig.ALGORITHM) {
    return fault(400, 'AuthorizationQueryParametersError', 'X-Amz-Algorithm only supports "AWS4-HMAC-SHA256"');
  }
  const credential = query['X-Amz-Credential'] && sig.parseCredential(query['X-Amz-Credential']);
  const needed = ['X-Amz-Date', 'X-Amz-Expires', 'X-Amz-SignedHeaders', 'X-Amz-Signature'];
  if (!credential || needed.some(n => query[n] === undefined)) {
    return fault(400, 'AuthorizationQueryParametersError',
      'Query-string authentication version 4 requires the X-Amz-Algorithm, X-Amz-Credential, X-Amz-Signature, X-Amz-Date, X-Amz-SignedHeaders, and X-Amz-Expires parameters.');
  }
  const expires = Number(query['X-Amz-Expires']);
  if (!Number.isInteger(expires) || expires < 1 || expires > 604800) {
    return fault(400, 'AuthorizationQueryParametersError', 'X-Amz-Expires must be between 1 and 604800 seconds');
  }
  const started = sig.amzDateToMs(query['X-Amz-Date']);
  if (Date.now() > started + expires * 1000) {
    return fault(403, 'AccessDenied', 'Request has expired', {
      'X-Amz-Expires': String(expires),
      Expires: new Date(started + expires * 1000).toISOString().replace(/\.\d+Z$/, 'Z'),
      ServerTime: new Date().toISOString().replace(/\.\d+Z$/, 'Z'),
    });
  }
  return {
    credential, signedHeaders: query['X-Amz-SignedHeaders'].split(';'), signature: query['X-Amz-Signature'],
    amzDate: query['X-Amz-Date'], payloadHash: req.headers['x-amz-content-sha256'] || 'UNSIGNED-PAYLOAD', presigned: true,
  };
}

function isoFromHttpDate(text) {
  const ms = Date.parse(text || '');
  return Number.isNaN(ms) ? undefined : new Date(ms).toISOString().replace(/[-:]/g, '').replace(/\.\d+Z$/, 'Z');
}

function checkScope(parsed, options) {
  const c = parsed.credential;
  if (c.terminal !== 'aws4_request') {
    return fault(400, 'AuthorizationHeaderMalformed', `The authorization header is malformed; incorrect terminal "${c.terminal}". This endpoint uses "aws4_request".`);
  }
  if (c.service !== 's3') {
    return fault(400, 'AuthorizationHeaderMalformed', `The authorization header is malformed; incorrect service "${c.service}". This endpoint belongs to "s3".`);
  }
  if (c.region !== options.region) {
    return fault(400, 'AuthorizationHeaderMalformed',
      `The authorization header is malformed; the region '${c.region}' is wrong; expecting '${options.region}'`,
      { Region: options.region });
  }
  if (!parsed.amzDate || Number.isNaN(sig.amzDateToMs(parsed.amzDate))) {
    return fault(403, 'AccessDenied', 'AWS authentication requires a valid Date or x-amz-date header');
  }
  if (parsed.amzDate.slice(0, 8) !== c.date) {
    return fault(400, 'AuthorizationHeaderMalformed',
      `The authorization header is malformed; Invalid credential date "${c.date}". This date is not the same as X-Amz-Date: "${parsed.amzDate.slice(0, 8)}".`);
  }
  return null;
}

// Signature Version 4 always signs the host header; S3 refuses a request
// whose signed headers leave it out.
function checkHostSigned(parsed) {
  if (parsed.signedHeaders.includes('host')) return null;
  return fault(403, 'AccessDenied', 'There were headers present in the request which were not signed',
    { HeadersNotSigned: 'host' });
}

function checkTime(parsed) {
  if (parsed.presigned) return null;
  const when = sig.amzDateToMs(parsed.amzDate);
  if (Math.abs(Date.now() - when) > MAX_SKEW_MS) {
    return fault(403, 'RequestTimeTooSkewed', 'The difference between the request time and the current time is too large.', {
      RequestTime: parsed.amzDate, ServerTime: new Date().toISOString(), MaxAllowedSkewMilliseconds: String(MAX_SKEW_MS),
    });
  }
  return null;
}

// ---- Content-MD5 -------------------------------------------------------------

// Bodies are hashed as they arrive, on a thread beside the one that serves
// the requests, as a service with many cores does: checking them neither
// slows the serving nor delays the answer.
const HASHER_SOURCE = `
const { parentPort } = require('worker_threads');
const crypto = require('crypto');
const hashes = new Map();
parentPort.on('message', ({ id, chunk, end }) => {
  if (!hashes.has(id)) hashes.set(id, crypto.createHash('md5'));
  if (chunk) hashes.get(id).update(chunk);
  if (end === 'digest') parentPort.postMessage({ id, digest: hashes.get(id).digest() });
  if (end) hashes.delete(id);
});
`;
const hashing = { worker: null, next: 0, waiting: new Map() };

/** An MD5 computed on the hashing thread: update(chunk) as bytes arrive, then digest() (a promise) or drop(). */
function md5Stream() {
  if (!hashing.worker) {
    hashing.worker = new Worker(HASHER_SOURCE, { eval: true });
    hashing.worker.unref();
    hashing.worker.on('message', ({ id, digest }) => {
      hashing.waiting.get(id)(Buffer.from(digest));
      hashing.waiting.delete(id);
    });
  }
  const id = hashing.next++;
  const post = message => hashing.worker.postMessage({ id, ...message });
  return {
    update: chunk => {
      const copy = new Uint8Array(chunk);  // its own memory, handed over without a second copy
      hashing.worker.postMessage({ id, chunk: copy }, [copy.buffer]);
    },
    digest: () => new Promise(resolve => {
      hashing.waiting.set(id, resolve);
      post({ end: 'digest' });
    }),
    drop: () => post({ end: 'drop' }),
  };
}

/**
 * S3's check of a Content-MD5 header, over the body as it is stored
 * (aws-chunked framing removed). null without the header; {fault} when it is
 * no base64 MD5 (InvalidDigest, answered before the body is read); else
 * {update(chunk), verify(), drop()}: the stored bytes as they arrive, then a
 * promise of BadDigest when they have another MD5 (or null), or the end of an
 * upload that broke off.
 */
function contentMd5Check(req) {
  const given = req.headers['content-md5'];
  if (given === undefined) return null;
  const expected = Buffer.from(given.trim(), 'base64');
  if (expected.length !== 16 || expected.toString('base64') !== given.trim()) {
    const invalid = fault(400, 'InvalidDigest', 'The Content-MD5 you specified was invalid.', { 'Content-MD5': given });
    return { fault: invalid };
  }
  const md5 = md5Stream();
  return {
    update: md5.update,
    drop: md5.drop,
    verify: async () => {
      const computed = await md5.digest();
      if (computed.equals(expected)) return null;
      return fault(400, 'BadDigest', 'The Content-MD5 you specified did not match what we received.',
        { ExpectedDigest: expected.toString('base64'), CalculatedDigest: computed.toString('base64') });
    },
  };
}

/** --damage-bodies: the first N PUT bodies get one byte flipped on arrival; the others pass as they are. */
function transitDamage(req, options, record) {
  if (req.method !== 'PUT' || options.damageBodies <= 0) return chunk => chunk;
  options.damageBodies -= 1;
  record.damaged = true;
  let done = false;
  return chunk => {
    if (done || chunk.length === 0) return chunk;
    done = true;
    const copy = Buffer.from(chunk);
    copy[0] ^= 0xff;
    return copy;
  };
}

// ---- request body ----------------------------------------------------------

function bodyMode(payloadHash) {
  if (payloadHash === 'UNSIGNED-PAYLOAD') return 'unsigned';
  if (/^[0-9a-f]{64}$/.test(payloadHash)) return 'sha256';
  if (payloadHash === 'STREAMING-AWS4-HMAC-SHA256-PAYLOAD' || payloadHash === 'STREAMING-AWS4-HMAC-SHA256-PAYLOAD-TRAILER') return 'chunked-signed';
  if (payloadHash === 'STREAMING-UNSIGNED-PAYLOAD-TRAILER') return 'chunked-unsigned';
  return null;
}

/**
 * Reads the whole body into a spool file, checking it on the way.
 * Resolves {file, length, received} or a fault; resolves {aborted: true} when
 * the client went away before the body was complete.
 */
function spoolBody(req, auth, options, record) {
  return new Promise(resolve => {
    const mode = bodyMode(auth.payloadHash);
    const digest = contentMd5Check(req);
    if (digest && digest.fault) {
      drain(req).then(() => resolve(digest.fault));
      return;
    }
    const arrive = transitDamage(req, options, record);
    if (mode === null) {
      drain(req).then(() => resolve(fault(400, 'InvalidArgument',
        "x-amz-content-sha256 must be UNSIGNED-PAYLOAD, STREAMING-AWS4-HMAC-SHA256-PAYLOAD, or a valid sha256 value.",
        { ArgumentName: 'x-amz-content-sha256', ArgumentValue: auth.payloadHash })));
      return;
    }
    const file = path.join(options.spool, crypto.randomUUID());
    const fd = fs.openSync(file, 'w');
    let length = 0;
    let received = 0;
    const hash = crypto.createHash('sha256');
    const write = chunk => {
      fs.writeSync(fd, chunk);
      if (digest) digest.update(chunk);
      length += chunk.length;
    };
    const decoder = mode.startsWith('chunked')
      ? new sig.ChunkedDecoder(mode === 'chunked-signed' ? auth : null, write)
      : null;
    let finished = false;
    let digestAsked = false;
    const finish = result => {
      if (finished) return;
      finished = true;
      fs.closeSync(fd);
      if (!result.file) fs.rmSync(file, { force: true });
      if (digest && !digestAsked) digest.drop();
      resolve(result);
    };
    req.on('data', arrived => {
      const chunk = arrive(arrived);
      received += chunk.length;
      if (mode === 'sha256') hash.update(chunk);
      if (decoder) decoder.push(chunk);
      else write(chunk);
    });
    req.on('end', () => {
      if (mode === 'sha256') {
        const computed = hash.digest('hex');
        if (computed !== auth.payloadHash) {
          return finish(fault(400, 'XAmzContentSHA256Mismatch', "The provided 'x-amz-content-sha256' header does not match what was computed.",
            { ClientComputedContentSHA256: auth.payloadHash, S3ComputedContentSHA256: computed }));
        }
      }
      if (decoder && decoder.error) {
        const e = decoder.error;
        return finish(fault(e.code === 'SignatureDoesNotMatch' ? 403 : 400, e.code, e.message, e.extra || {}));
      }
      if (decoder && !decoder.done) return finish(fault(400, 'IncompleteBody', 'The request body terminated unexpectedly'));
      const declared = req.headers['x-amz-decoded-content-length'];
      if (decoder && declared !== undefined && Number(declared) !== length) {
        return finish(fault(400, 'IncompleteBody', 'You did not provide the number of bytes specified by the Content-Length HTTP header'));
      }
      const stored = { file, length, received };
      if (!digest) return finish(stored);
      digestAsked = true;
      digest.verify().then(digestFault => finish(digestFault || stored));
    });
    req.on('close', () => {
      if (!req.complete) finish({ aborted: true, received });
    });
    req.on('error', () => finish({ aborted: true, received }));
  });
}

function drain(req) {
  return new Promise(resolve => {
    if (req.complete) return resolve();
    req.on('end', resolve);
    req.on('close', resolve);
    req.on('error', resolve);
    req.resume();
  });
}

function declaredLength(req) {
  const decoded = req.headers['x-amz-decoded-content-length'];
  if (decoded !== undefined) return Number(decoded);
  if (req.headers['content-length'] !== undefined) return Number(req.headers['content-length']);
  return undefined;
}

// ---- requests s3rver cannot answer ------------------------------------------

function target(rawPath) {
  const parts = rawPath.split('/').slice(1).map(p => sig.percentDecode(p).toString('utf8'));
  return { bucket: parts[0] || null, key: parts.length > 1 ? parts.slice(1).join('/') : null };
}

function uploadDir(options, bucket, uploadId) {
  if (!bucket || !/^[A-Za-z0-9._-]+$/.test(uploadId || '') || bucket.includes('..')) return null;
  return path.join(options.data, bucket, UPLOADS_DIR, uploadId);
}

function partsOf(dir) {
  return fs.readdirSync(dir).filter(n => /^\d+$/.test(n)).map(Number).sort((a, b) => a - b).map(number => {
    const file = path.join(dir, String(number));
    const md5Path = `${file}.md5`;
    return {
      number,
      size: fs.statSync(file).size,
      etag: fs.existsSync(md5Path) ? fs.readFileSync(md5Path, 'utf8').trim() : '',
      modified: fs.statSync(file).mtime.toISOString(),
    };
  });
}

function noSuchUpload(uploadId) {
  return fault(404, 'NoSuchUpload', 'The specified upload does not exist. The upload ID may be invalid, or the upload may have been aborted or completed.',
    { UploadId: uploadId });
}

/**
 * S3 ties an upload id to the bucket and key it was started for: a part,
 * completion, listing or abort at another key finds no such upload. s3rver
 * keeps the key in the upload's folder as it got it from the front, with
 * runs of slashes made one (see forward).
 */
function checkUploadKey(options, rawPath, query) {
  const where = target(rawPath);
  if (!where.key || query.uploadId === undefined) return null;
  const dir = uploadDir(options, where.bucket, query.uploadId);
  const keyFile = dir && path.join(dir, 'key');
  if (!keyFile || !fs.existsSync(keyFile)) return noSuchUpload(query.uploadId);
  const startedFor = fs.readFileSync(keyFile, 'utf8');
  return startedFor === target(rawPath.replace(/\/{2,}/g, '/')).key ? null : noSuchUpload(query.uploadId);
}

function abortUpload(req, res, options, where, query, record) {
  const dir = uploadDir(options, where.bucket, query.uploadId);
  if (!dir || !fs.existsSync(dir)) return sendFault(res, req, noSuchUpload(query.uploadId), record);
  fs.rmSync(dir, { recursive: true, force: true });
  res.writeHead(204, { 'x-amz-request-id': res.requestId, Server: 'AmazonS3' });
  res.end();
}

function listParts(req, res, options, where, query, record) {
  const dir = uploadDir(options, where.bucket, query.uploadId);
  if (!dir || !fs.existsSync(dir)) return sendFault(res, req, noSuchUpload(query.uploadId), record);
  const parts = partsOf(dir).map(p =>
    `<Part><PartNumber>${p.number}</PartNumber><LastModified>${p.modified}</LastModified>` +
    `<ETag>"${p.etag}"</ETag><Size>${p.size}</Size></Part>`).join('');
  sendXml(res, req, 200, '<?xml version="1.0" encoding="UTF-8"?>\n' +
    '<ListPartsResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">' +
    `<Bucket>${xmlEscape(where.bucket)}</Bucket><Key>${xmlEscape(where.key)}</Key><UploadId>${xmlEscape(query.uploadId)}</UploadId>` +
    `<MaxParts>1000</MaxParts><IsTruncated>false</IsTruncated>${parts}</ListPartsResult>`);
}

/** The checks S3 makes on CompleteMultipartUpload that s3rver skips. */
function checkCompletion(options, where, query, spooled) {
  const dir = uploadDir(options, where.bucket, query.uploadId);
  if (!dir || !fs.existsSync(dir)) return noSuchUpload(query.uploadId);
  const xml = fs.readFileSync(spooled.file, 'utf8');
  const listed = [...xml.matchAll(/<PartNumber>\s*(\d+)\s*<\/PartNumber>/g)].map(m => Number(m[1]));
  if (listed.length === 0) return fault(400, 'MalformedXML', 'The XML you provided was not well-formed or did not validate against our published schema');
  for (let i = 1; i < listed.length; i++) {
    if (listed[i] <= listed[i - 1]) return fault(400, 'InvalidPartOrder', 'The list of parts was not in ascending order. Parts must be ordered by part number.');
  }
  const stored = new Map(partsOf(dir).map(p => [p.number, p]));
  for (const [index, number] of listed.entries()) {
    const part = stored.get(number);
    if (!part) return fault(400, 'InvalidPart', 'One or more of the specified parts could not be found.  The part may not have been uploaded, or the specified entity tag may not have matched the part\'s entity tag.', { PartNumber: String(number) });
    if (index < listed.length - 1 && part.size < options.minPartSize) {
      return fault(400, 'EntityTooSmall', 'Your proposed upload is smaller than the minimum allowed size',
        { ProposedSize: String(part.size), MinSizeAllowed: String(options.minPartSize), PartNumber: String(number), ETag: part.etag });
    }
  }
  return checkPartEtags(xml, stored);
}

/**
 * Every part named in a completion must carry the entity tag of the part
 * stored under its number, as S3 checks: a wrong, swapped or empty one is
 * InvalidPart. S3 ignores the double quotes around a tag.
 */
function checkPartEtags(xml, stored) {
  for (const [, body] of xml.matchAll(/<Part(?:\s[^>]*)?>([\s\S]*?)<\/Part>/g)) {
    const number = Number((/<PartNumber>\s*(\d+)\s*<\/PartNumber>/.exec(body) || [])[1]);
    const tag = (/<ETag>([\s\S]*?)<\/ETag>/.exec(body) || [, ''])[1].replace(/&quot;|"/g, '').trim();
    const part = stored.get(number);
    if (!part || tag === '' || tag !== part.etag) {
      return fault(400, 'InvalidPart', 'One or more of the specified parts could not be found.  The part may not have been uploaded, or the specified entity tag may not have matched the part\'s entity tag.',
        { PartNumber: String(number), ETag: tag });
    }
  }
  return null;
}

// ---- passing on to s3rver ------------------------------------------------------

// ---- multipart ETags ------------------------------------------------------------

/** bucket/key (as s3rver files it) -> {plain, etag}: s3rver's MD5 of a completed object and S3's ETag for it. */
const completedUploads = new Map();

function storedName(rawPath) {
  const where = target(rawPath.replace(/\/{2,}/g, '/'));
  return `${where.bucket}/${where.key}`;
}

/** S3's ETag of a completed upload, without quotes: MD5 of the listed parts' MD5s, "-", their number. */
function multipartEtag(completionXml) {
  const tags = [...completionXml.matchAll(/<ETag>([\s\S]*?)<\/ETag>/g)].map(m => m[1].replace(/&quot;|"/g, '').trim());
  const md5 = crypto.createHash('md5');
  for (const tag of tags) md5.update(Buffer.from(tag, 'hex'));
  return `${md5.digest('hex')}-${tags.length}`;
}

/** An ETag of other bytes in the same form (plain or multipart), quotes kept. */
function otherEtag(etag) {
  const text = etag.replace(/"/g, '');
  const dash = text.indexOf('-');
  const other = crypto.createHash('md5').update(`other bytes than ${text}`).digest('hex');
  return JSON.stringify(dash < 0 ? other : `${other}${text.slice(dash)}`);
}

/** s3rver's answer headers, as S3 would give them and as the faults ask. */
function answerHeaders(req, answer, options, spooled) {
  const headers = { ...answer.headers };
  const [rawPath, rawQuery] = splitUrl(req.url);
  const where = target(rawPath);
  if (answer.statusCode !== 200 || !where.key) return headers;
  const query = queryMap(rawQuery);
  const objectRead = ['HEAD', 'GET'].includes(req.method) && Object.keys(query).length === 0;
  if (objectRead && headers.etag) {
    const completed = completedUploads.get(storedName(rawPath));
    if (completed && headers.etag === JSON.stringify(completed.plain)) headers.etag = JSON.stringify(completed.etag);
  }
  if (req.method === 'HEAD' && options.headLie === 'etag' && headers.etag) headers.etag = otherEtag(headers.etag);
  if (req.method === 'HEAD' && options.headLie === 'size') {
    headers['content-length'] = String(Number(headers['content-length']) + 1);
  }
  if (options.sseKms && (req.method === 'PUT' || objectRead)) headers['x-amz-server-side-encryption'] = 'aws:kms';
  if (req.method !== 'PUT') return headers;
  if (spooled && spooled.claimedEtag) headers.etag = JSON.stringify(spooled.claimedEtag);
  if (options.etagMismatch && headers.etag) headers.etag = otherEtag(headers.etag);
  return headers;
}

/**
 * The completion's answer with S3's ETag in place of s3rver's, which is
 * remembered for the HEAD and GET of the object.
 */
function completionAnswer(req, answer, res, spooled, record) {
  const pieces = [];
  answer.on('data', piece => pieces.push(piece));
  answer.on('end', () => {
    let body = Buffer.concat(pieces).toString('utf8');
    const plain = /<ETag>(?:&quot;|")?([0-9a-f]{32})(?:&quot;|")?<\/ETag>/.exec(body);
    if (answer.statusCode === 200 && plain && spooled.multipartEtag) {
      completedUploads.set(storedName(splitUrl(req.url)[0]), { plain: plain[1], etag: spooled.multipartEtag });
      body = body.replace(plain[0], `<ETag>&quot;${spooled.multipartEtag}&quot;</ETag>`);
    }
    if (spooled.loseAnswer) {
      // The upload is completed; its answer never reaches the client.
      record.answer_lost = true;
      return res.destroy();
    }
    const headers = { ...answer.headers, 'content-length': String(Buffer.byteLength(body)) };
    delete headers['transfer-encoding'];
    res.writeHead(answer.statusCode, headers);
    res.end(body);
  });
}

function forward(req, res, backendPort, spooled, record, options) {
  const headers = {};
  for (let i = 0; i < req.rawHeaders.length; i += 2) {
    const name = req.rawHeaders[i].toLowerCase();
    if (['expect', 'transfer-encoding', 'connection', 'keep-alive', 'content-length', 'x-amz-decoded-content-length'].includes(name)) continue;
    headers[name] = headers[name] === undefined ? req.rawHeaders[i + 1] : `${headers[name]}, ${req.rawHeaders[i + 1]}`;
  }
  if (headers['content-encoding']) {
    const rest = headers['content-encoding'].split(',').map(s => s.trim()).filter(s => s && s !== 'aws-chunked');
    if (rest.length) headers['content-encoding'] = rest.join(', ');
    else delete headers['content-encoding'];
  }
  if (spooled) {
    headers['content-length'] = String(spooled.length);
    headers['x-amz-content-sha256'] = 'UNSIGNED-PAYLOAD';
  } else if (['PUT', 'POST'].includes(req.method)) {
    headers['content-length'] = '0';
  }
  const cleanup = () => spooled && fs.rmSync(spooled.file, { force: true });
  // s3rver's router finds no object in a path with empty segments ("/bucket//key"), which S3 takes as a key
  // with a leading "/"; it files such keys as if the slashes were single anyway.
  const [rawPath, rawQuery] = splitUrl(req.url);
  const backendPath = rawPath.replace(/\/{2,}/g, '/') + (rawQuery ? `?${rawQuery}` : '');
  if (spooled && spooled.claimedEtag) delete headers['content-md5'];
  const upstream = http.request({ host: '127.0.0.1', port: backendPort, method: req.method, path: backendPath, headers }, answer => {
    answer.on('end', cleanup);
    if (record.inOutageScope && answer.statusCode === 200) {
      if (outageRefuses(options, true)) {
        answer.resume();
        return refuseForOutage(req, res, options, record);
      }
      if (!outageSettled(options.outage)) {
        answer.pause();
        return afterOutage(options.outage).then(() => pass(answer));
      }
    }
    return pass(answer);
  });
  const pass = answer => {
    if (spooled && spooled.multipartEtag) return completionAnswer(req, answer, res, spooled, record);
    if (req.method === 'PUT' && answer.statusCode === 200 && Object.keys(queryMap(rawQuery)).length === 0) {
      completedUploads.delete(storedName(rawPath));  // a single PUT makes a plain object again
    }
    res.writeHead(answer.statusCode, answerHeaders(req, answer, options, spooled));
    answer.pipe(res);
  };
  upstream.on('error', err => {
    cleanup();
    if (!res.headersSent) sendFault(res, req, fault(500, 'InternalError', `We encountered an internal error. Please try again. (${err.message})`), record);
    else res.destroy();
  });
  res.on('close', () => {
    if (!res.writableFinished) upstream.destroy();
  });
  if (spooled) fs.createReadStream(spooled.file).pipe(upstream);
  else upstream.end();
}

// ---- the front -----------------------------------------------------------------

function newRecord(req) {
  const [rawPath, rawQuery] = splitUrl(req.url);
  const where = target(rawPath);
  const headers = {};
  for (const name of Object.keys(req.headers)) {
    if (LOGGED_HEADERS.includes(name) || (name.startsWith('x-amz-') && name !== 'x-amz-security-token')) headers[name] = req.headers[name];
  }
  return {
    time: new Date().toISOString(), method: req.method, path: rawPath, query: rawQuery,
    bucket: where.bucket, key: where.key, headers, auth: null, access_key: null, signed_headers: null,
    signature_ok: null, error: null, status: null, bytes_received: 0, bytes_stored: null, aborted: false,
    damaged: false, redirected: false,
  };
}

async function handle(req, res, context) {
  const { options, credentials, backendPort, log } = context;
  res.requestId = crypto.randomBytes(8).toString('hex').toUpperCase();
  const record = newRecord(req);
  res.on('close', () => {
    record.status = res.headersSent ? res.statusCode : null;
    if (!res.writableFinished) record.aborted = true;
    log(record);
  });

  const auth = authenticate(req, options, credentials, record);
  if (!auth.ok) {
    await drain(req);
    return sendFault(res, req, auth, record);
  }
  const [rawPath, rawQuery] = splitUrl(req.url);
  const where = target(rawPath);
  const query = queryMap(rawQuery);
  const inScope = inOutage(options, req, where, query);
  if (inScope && outageRefuses(options, false)) return refuseForOutage(req, res, options, record);
  const redirect = redirectStatus(options, req, where, query);
  if (redirect) return answerRedirect(req, res, redirect, where, record);
  // Not logged: whether s3rver's success is to be checked against the outage as it is answered.
  Object.defineProperty(record, 'inOutageScope', { value: inScope, enumerable: false });

  const uploadFault = checkUploadKey(options, rawPath, query);
  if (uploadFault) {
    await drain(req);
    return sendFault(res, req, uploadFault, record);
  }
  if (req.method === 'DELETE' && where.key && query.uploadId !== undefined) {
    await drain(req);
    return abortUpload(req, res, options, where, query, record);
  }
  if (req.method === 'GET' && where.key && query.uploadId !== undefined) {
    return listParts(req, res, options, where, query, record);
  }
  const limitFault = checkLimits(req, where, query);
  if (limitFault) {
    await drain(req);
    return sendFault(res, req, limitFault, record);
  }

  let spooled = null;
  const hasBody = Number(req.headers['content-length'] || 0) > 0 || req.headers['transfer-encoding'] !== undefined;
  if (!hasBody) {
    const digest = contentMd5Check(req);
    const digestFault = digest && (digest.fault || await digest.verify());
    if (digestFault) return sendFault(res, req, digestFault, record);
  }
  if (hasBody) {
    spooled = await spoolBody(req, auth, options, record);
    record.bytes_received = spooled.received || 0;
    if (spooled.aborted) {
      record.aborted = true;
      return res.destroy();
    }
    if (spooled.status) return sendFault(res, req, spooled, record);
    record.bytes_stored = spooled.length;
  }
  if (req.method === 'POST' && where.key && query.uploadId !== undefined && spooled) {
    const completionFault = checkCompletion(options, where, query, spooled);
    if (completionFault) {
      fs.rmSync(spooled.file, { force: true });
      return sendFault(res, req, completionFault, record);
    }
    spooled.multipartEtag = multipartEtag(fs.readFileSync(spooled.file, 'utf8'));
    if (loseCompletion(options, where, query, spooled, record)) return res.destroy();
  }
  if (req.method === 'PUT' && options.endlessAnswer) {
    if (spooled) fs.rmSync(spooled.file, { force: true });
    return endlessAnswer(res, options.endlessAnswer, record);
  }
  const singlePut = req.method === 'PUT' && where.key && Object.keys(query).length === 0 && spooled &&
    req.headers['x-amz-copy-source'] === undefined;
  if (singlePut && (options.storeNothing || options.storeShort)) {
    spooled.claimedEtag = await fileMd5(spooled.file);
    if (options.storeNothing) {
      fs.rmSync(spooled.file, { force: true });
      record.bytes_stored = 0;
      res.writeHead(200, { ETag: JSON.stringify(spooled.claimedEtag), 'Content-Length': 0, 'x-amz-request-id': res.requestId });
      return res.end();
    }
    spooled.length = Math.max(0, spooled.length - options.storeShort);
    fs.truncateSync(spooled.file, spooled.length);
    record.bytes_stored = spooled.length;
  }
  forward(req, res, backendPort, spooled, record, options);
}

function fileMd5(file) {
  return new Promise((resolve, reject) => {
    const md5 = crypto.createHash('md5');
    fs.createReadStream(file).on('data', chunk => md5.update(chunk)).on('error', reject)
      .on('end', () => resolve(md5.digest('hex')));
  });
}

/**
 * --lose-completion, on the first completion only: 'completed' passes it on
 * and drops the answer (see forward); 'aborted' aborts the upload instead and
 * answers nothing. True when the connection is to be closed at once.
 */
function loseCompletion(options, where, query, spooled, record) {
  if (!options.loseCompletion) return false;
  const mode = options.loseCompletion;
  options.loseCompletion = null;
  if (mode === 'completed') {
    spooled.loseAnswer = true;
    return false;
  }
  fs.rmSync(uploadDir(options, where.bucket, query.uploadId), { recursive: true, force: true });
  fs.rmSync(spooled.file, { force: true });
  record.answer_lost = true;
  return true;
}

const ENDLESS_LIMIT = 256 * 1024 * 1024;
const ENDLESS_PIECE = Buffer.from('<Contents><Key>never/ending/answer</Key><Size>0</Size></Contents>\n'.repeat(1024));

/** --endless-answer: the status and a body streamed as fast as the client reads it, until it stops. */
function endlessAnswer(res, status, record) {
  record.answer_bytes = 0;
  res.writeHead(status, { 'Content-Type': 'application/xml', 'x-amz-request-id': res.requestId, Server: 'AmazonS3' });
  res.write('<?xml version="1.0" encoding="UTF-8"?>\n<ListBucketResult>');
  const more = () => {
    while (!res.destroyed && record.answer_bytes < ENDLESS_LIMIT) {
      record.answer_bytes += ENDLESS_PIECE.length;
      if (!res.write(ENDLESS_PIECE)) return res.once('drain', more);
    }
    if (!res.destroyed) res.end();
  };
  res.on('close', () => res.destroy());
  more();
}

function checkLimits(req, where, query) {
  if (req.method !== 'PUT' || !where.key) return null;
  const length = declaredLength(req);
  const copying = req.headers['x-amz-copy-source'] !== undefined;
  if (length === undefined && !copying) {
    return fault(411, 'MissingContentLength', 'You must provide the Content-Length HTTP header.');
  }
  if (length > MAX_OBJECT_PUT) {
    return fault(400, 'EntityTooLarge', 'Your proposed upload exceeds the maximum allowed size',
      { ProposedSize: String(length), MaxSizeAllowed: String(MAX_OBJECT_PUT) });
  }
  if (query.partNumber !== undefined) {
    const number = Number(query.partNumber);
    if (!Number.isInteger(number) || number < 1 || number > 10000) {
      return fault(400, 'InvalidArgument', 'Part number must be an integer between 1 and 10000, inclusive',
        { ArgumentName: 'partNumber', ArgumentValue: String(query.partNumber) });
    }
  }
  return null;
}

async function main() {
  const options = parseArgs(process.argv.slice(2));
  const credentials = credentialMap(options.credentials);
  for (const [id, secret] of credentials) {
    if (!AWSAccount.registry.has(id)) AWSAccount.DUMMY_ACCOUNT.createKeyPair(id, secret);
  }
  fs.mkdirSync(options.data, { recursive: true });
  fs.mkdirSync(options.spool, { recursive: true });

  const backend = new S3rver({
    address: '127.0.0.1', port: 0, silent: true, directory: options.data,
    allowMismatchedSignatures: true, configureBuckets: options.buckets.map(name => ({ name })),
  });
  const backendAddress = await backend.run();

  const logFd = options.log ? fs.openSync(options.log, 'a') : null;
  const log = record => {
    if (logFd !== null) fs.writeSync(logFd, JSON.stringify(record) + '\n');
  };
  // The number of requests whose record is not written yet, in <log>.open:
  // tests wait for 0 before they clear the log, so that a late record of one
  // test does not show up in the next.
  let open = 0;
  const countOpen = change => {
    open += change;
    if (!options.log) return;
    // Replaced whole, so that a reader never sees it half written.
    fs.writeFileSync(`${options.log}.open.new`, `${open}\n`);
    fs.renameSync(`${options.log}.open.new`, `${options.log}.open`);
  };
  const context = { options, credentials, backendPort: backendAddress.port, log };
  const onRequest = (req, res) => {
    countOpen(1);
    handle(req, res, context).catch(err => {
      if (!res.headersSent) sendFault(res, req, fault(500, 'InternalError', `We encountered an internal error. Please try again. (${err.message})`), newRecord(req));
      else res.destroy();
    });
    // After handle's own listener, which writes the record.
    res.on('close', () => countOpen(-1));
  };
  const tls = options.cert && options.key;
  const front = tls
    ? https.createServer({ cert: fs.readFileSync(options.cert), key: fs.readFileSync(options.key) }, onRequest)
    : http.createServer(onRequest);
  front.requestTimeout = 0;
  front.headersTimeout = 60000;
  front.keepAliveTimeout = 5000;
  front.listen(options.port, '127.0.0.1', () => {
    process.stdout.write(`${tls ? 'https' : 'http'}://127.0.0.1:${front.address().port}\n`);
  });
  const stop = () => {
    if (options.ownSpool) fs.rmSync(options.spool, { recursive: true, force: true });
    process.exit(0);
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}

main().catch(err => {
  process.stderr.write(`s3 peer: ${err.message}\n`);
  process.exit(2);
});
