// Sign: the content release's signatures. ECDSA over P-256 with SHA-256, in the fixed-size form
// (r then s, 64 bytes) encoded in standard Base64, over the exact UTF-8 bytes of a text. Everything
// goes through WebCrypto (the page's, or Node's in the release tool): no cryptography of our own.
//
// A public key travels as a JSON Web Key reduced to `kty`, `crv`, `x`, `y`; its fingerprint is the
// first 16 hex digits of the SHA-256 of "x.y", which is how revocation lists name keys.

const ECDSA = { name: 'ECDSA', namedCurve: 'P-256' };
const SIGN = { name: 'ECDSA', hash: 'SHA-256' };
const subtle = () => globalThis.crypto.subtle;
const utf8 = (text) => new TextEncoder().encode(String(text));

function toBase64(bytes) {
  let s = '';
  for (const b of bytes) s += String.fromCharCode(b);
  return btoa(s);
}

// Strict standard Base64: a text with anything else is not a signature.
function fromBase64(text) {
  if (typeof text !== 'string' || !/^[A-Za-z0-9+/]*={0,2}$/.test(text) || text.length % 4) return null;
  const s = atob(text);
  const out = new Uint8Array(s.length);
  for (let i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
  return out;
}

/** Lower-case hex SHA-256 of a text's UTF-8 bytes. */
export async function sha256Hex(text) {
  const d = new Uint8Array(await subtle().digest('SHA-256', utf8(text)));
  let s = '';
  for (const b of d) s += b.toString(16).padStart(2, '0');
  return s;
}

/** The public half of a key, as the build carries it. */
export function publicOf(jwk) {
  const { kty, crv, x, y } = jwk || {};
  return { kty, crv, x, y };
}

/** A new key pair: `{ privateJwk, publicJwk }`. */
export async function generate() {
  const pair = await subtle().generateKey(ECDSA, true, ['sign', 'verify']);
  const privateJwk = await subtle().exportKey('jwk', pair.privateKey);
  return { privateJwk, publicJwk: publicOf(privateJwk) };
}

/** Signs the text's UTF-8 bytes; the Base64 of r||s. */
export async function sign(privateJwk, text) {
  const key = await subtle().importKey('jwk', privateJwk, ECDSA, false, ['sign']);
  return toBase64(new Uint8Array(await subtle().sign(SIGN, key, utf8(text))));
}

/** Whether `sig` signs `text` under `publicJwk`. Never throws: anything malformed is false. */
export async function verify(publicJwk, text, sig) {
  try {
    if (typeof text !== 'string') return false;
    const bytes = fromBase64(sig);
    if (!bytes || bytes.length !== 64) return false;
    const key = await subtle().importKey('jwk', publicOf(publicJwk), ECDSA, false, ['verify']);
    return await subtle().verify(SIGN, key, bytes, utf8(text));
  } catch {
    return false;
  }
}

/** The key's fingerprint: the first 16 hex digits of SHA-256 of "x.y". */
export async function fingerprint(publicJwk) {
  return (await sha256Hex(String(publicJwk?.x) + '.' + String(publicJwk?.y))).slice(0, 16);
}

export const Sign = Object.freeze({ generate, sign, verify, fingerprint, publicOf, sha256Hex });
