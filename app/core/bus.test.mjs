// The event bus: order, removal by function and by AbortSignal, once, and failing listeners.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeBus } from './bus.js';

test('listeners hear in order and go by remover, by signal, or after once', () => {
  const failed = [];
  const bus = makeBus({ onError: (name, e) => failed.push(name + ': ' + e.message) });
  const heard = [];
  const ctl = new AbortController();
  const off = bus.on('grade', (g) => heard.push('a' + g));
  bus.on('grade', (g) => heard.push('b' + g), { signal: ctl.signal });
  bus.on('grade', (g) => heard.push('c' + g), { once: true });
  bus.on('grade', () => { throw new Error('broken'); });
  bus.emit('grade', 1);
  off();
  ctl.abort();
  bus.emit('grade', 2);
  assert.deepEqual(heard, ['a1', 'b1', 'c1'], 'the second news reaches no removed listener');
  assert.deepEqual(failed, ['grade: broken', 'grade: broken'], 'a failing listener is reported and the others still hear');
  assert.equal(bus.count('grade'), 1);
  assert.equal(bus.count('other'), 0);
});

test('an aborted signal adds nothing; a listener removed during an emit is not called', () => {
  const bus = makeBus();
  const ctl = new AbortController();
  ctl.abort();
  const heard = [];
  bus.on('x', () => heard.push('dead'), { signal: ctl.signal });
  let offB = () => {};
  bus.on('x', () => { heard.push('a'); offB(); });
  offB = bus.on('x', () => heard.push('b'));
  bus.emit('x');
  assert.deepEqual(heard, ['a']);
  assert.throws(() => bus.on('x', null), TypeError);
});
