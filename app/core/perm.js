// Perm: the one permission matrix of the application. Every content write (books, booklets,
// questions, exam sets, videos, news, content releases) asks it first. The project's server
// enforces the same matrix for its own API, so the rules here must stay in step with it action for
// action. In the student's build the user is always the local student: every write refuses, and
// the editing paths exist only so the same code can serve editors.
import { define } from './registry.js';

/** Roles, most powerful first. */
export const ROLES = Object.freeze(['founder', 'admin', 'student']);

/** Privileged actions, in their fixed order. */
export const ACTIONS = Object.freeze([
  'books:write', 'books:publish', 'booklets:write', 'booklets:publish', 'questions:write',
  'questions:approve', 'exams:write', 'exams:publish', 'videos:write', 'news:write',
  'content:release', 'roles:manage',
]);

/** What everyone may do, students included. */
export const STUDENT = Object.freeze(['content:read', 'exam:take']);

// Handing out powers is the founder's alone: an admin never holds it, even when asked.
const FOUNDER_ONLY = 'roles:manage';

const isPrivileged = (a) => ACTIONS.includes(a);

/** A user record made safe: known role, an id, grants only for an admin and only real actions. */
export function cleanUser(user) {
  const u = user && typeof user === 'object' ? user : {};
  const role = ROLES.includes(u.role) ? u.role : 'student';
  const id = typeof u.id === 'string' && u.id ? u.id : 'local';
  const grants = role === 'admin' && Array.isArray(u.grants)
    ? [...new Set(u.grants.filter((a) => isPrivileged(a) && a !== FOUNDER_ONLY))]
    : [];
  return Object.freeze({ id, role, grants: Object.freeze(grants) });
}

/** Whether `user` may do `action`. */
export function allowed(action, user) {
  if (STUDENT.includes(action)) return true;
  if (!isPrivileged(action)) return false;
  if (user.role === 'founder') return true;
  if (user.role === 'admin') return action !== FOUNDER_ONLY && user.grants.includes(action);
  return false;
}

/** The refusal, worded for the person who asked. */
export function permissionError(action, role) {
  const who = action === FOUNDER_ONLY ? 'المؤسس' : 'المؤسس أو مشرف مُنح هذه الصلاحية';
  const e = new Error('هذا الإجراء (' + action + ') يحتاج صلاحية ' + who + ' — الحالية: ' + role);
  e.name = 'PermissionError';
  return e;
}

export function makePerm() {
  let current = cleanUser(null);

  /**
   * Whether the user (the current one by default) may do the action.
   * @param {string} action
   * @param {{id?:string, role?:string, grants?:string[]}} [user]
   */
  function can(action, user) {
    return allowed(action, user === undefined ? current : cleanUser(user));
  }

  /** Throws an error named "PermissionError" unless the current user may do the action. */
  function assert(action) {
    if (!allowed(action, current)) throw permissionError(action, current.role);
  }

  /** Makes the given user current, cleaned; returns the record in force. */
  function setUser(user) {
    current = cleanUser(user);
    return current;
  }

  /**
   * A user record for `target` (an id or a user) as an admin holding `actions`. Only the founder
   * may hand out powers, and `roles:manage` itself is never handed out.
   */
  function grant(target, actions) {
    assert(FOUNDER_ONLY);
    const id = typeof target === 'string' ? target : target?.id;
    return cleanUser({ id, role: 'admin', grants: Array.isArray(actions) ? actions : [] });
  }

  /** role → action → allowed; the admin is taken with every grantable action. */
  function matrix() {
    const out = {};
    for (const role of ROLES) {
      const user = cleanUser({ role, grants: role === 'admin' ? ACTIONS : [] });
      out[role] = {};
      for (const a of [...ACTIONS, ...STUDENT]) out[role][a] = allowed(a, user);
    }
    return out;
  }

  return {
    can, assert, setUser, grant, matrix, ACTIONS, STUDENT, ROLES,
    get user() { return current; },
    get role() { return current.role; },
  };
}

export const Perm = define('Perm', makePerm);
