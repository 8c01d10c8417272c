// The permission matrix: who may do what, and how powers are handed out.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makePerm, ACTIONS, STUDENT } from './perm.js';

test('a student may read and take exams, nothing else', () => {
  const p = makePerm();
  assert.deepEqual([...ACTIONS, ...STUDENT].filter((a) => p.can(a)), ['content:read', 'exam:take']);
  assert.throws(() => p.assert('questions:write'), {
    name: 'PermissionError',
    message: 'هذا الإجراء (questions:write) يحتاج صلاحية المؤسس أو مشرف مُنح هذه الصلاحية — الحالية: student',
  });
  assert.throws(() => p.assert('roles:manage'), { message: /يحتاج صلاحية المؤسس — الحالية: student$/ });
  assert.equal(p.can('made:up', { role: 'founder' }), false, 'an unknown action is refused to everyone');
});

test('setUser cleans the record', () => {
  const p = makePerm();
  const cases = [
    [{ role: 'teacher', grants: ['books:write'] }, { id: 'local', role: 'student', grants: [] }, 'unknown role'],
    [{ id: 'a1', role: 'admin', grants: ['questions:write', 'roles:manage', 'x', 'questions:write'] },
      { id: 'a1', role: 'admin', grants: ['questions:write'] }, 'grants: privileged, not roles:manage, once'],
    [{ id: 'f', role: 'founder', grants: ['books:write'] }, { id: 'f', role: 'founder', grants: [] }, 'only an admin keeps grants'],
    [null, { id: 'local', role: 'student', grants: [] }, 'nothing'],
  ];
  for (const [given, want, why] of cases) assert.deepEqual({ ...p.setUser(given), grants: [...p.user.grants] }, want, why);
});

test('an admin does what was granted; only the founder hands out powers, never roles:manage', () => {
  const p = makePerm();
  assert.throws(() => p.grant('u2', ['questions:write']), { name: 'PermissionError' });
  p.setUser({ id: 'boss', role: 'founder' });
  const admin = p.grant('u2', ['questions:write', 'roles:manage']);
  assert.deepEqual([admin.id, admin.role, [...admin.grants]], ['u2', 'admin', ['questions:write']]);
  p.setUser(admin);
  assert.equal(p.can('questions:write'), true);
  assert.equal(p.can('questions:approve'), false);
  assert.throws(() => p.grant('u3', ['questions:write']), { name: 'PermissionError' }, 'an admin cannot hand out powers');
  const m = p.matrix();
  assert.equal(m.founder['roles:manage'], true);
  assert.equal(m.admin['roles:manage'], false);
  assert.equal(m.admin['books:publish'], true);
  assert.equal(m.student['exam:take'], true);
  assert.equal(m.student['books:write'], false);
});
