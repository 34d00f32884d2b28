import { describe, expect, it } from 'vitest';
import { type UserRecord, avatarRefusal, bindingsOf, clampEmoji, emojiChange, filterGroups, filterUsers, parseUserCsv, readCsv, roleVariant, splitRoles } from './users';

describe('CSV reader', () => {
  it.each([
    ['a,b\r\nc,d\re,f\ng', [['a', 'b'], ['c', 'd'], ['e', 'f'], ['g']], []],
    ['"a""b",x', [['a"b', 'x']], []],
    ['"multi\nline",2\n', [['multi\nline', '2']], []],
    ['ab"c,d', [['ab"c', 'd']], ['Record 1: unexpected quote in an unquoted field; treating it literally.']],
    ['x\n"q"zz,w', [['x'], ['qzz', 'w']], ['Record 2: unexpected character after a closing quote; treating it literally.']],
    ['a\n"open', [['a'], ['open']], ['Record 2: unterminated quoted field.']],
    ['\uFEFFname,role\n', [['name', 'role']], []],
    ['a,\n', [['a', '']], []],
  ])('reads %j', (text, cells, warnings) => {
    const read = readCsv(text);
    expect(read.records.map((record) => record.cells)).toEqual(cells);
    expect(read.warnings).toEqual(warnings);
  });
});

describe('user import', () => {
  it('takes a header in any case with blanks, defaults an empty role to user and lowers the rest', () => {
    const { rows, warnings } = parseUserCsv(' Name , ROLE ,telegram\nalice,,123\nbob, Admin ,\n');
    expect(rows).toEqual([
      { name: 'alice', role: 'user', channel_bindings: { telegram: '123' } },
      { name: 'bob', role: 'admin', channel_bindings: {} },
    ]);
    expect(warnings).toEqual([]);
  });

  it('numbers warnings by the record in the file, blank records counted, and still sends a row with an unknown role', () => {
    const { rows, warnings } = parseUserCsv('name,role,name\n\n,admin\ncarol,chief\n');
    expect(rows).toEqual([{ name: 'carol', role: 'chief', channel_bindings: {} }]);
    expect(warnings).toEqual([
      "Header: duplicate column 'name'.",
      'Row 3: missing name',
      "Row 4: invalid role 'chief' (expected one of owner, admin, user, viewer)",
    ]);
  });

  it.each([
    ['role,telegram\nx,1', 'Header must include a `name` column.'],
    ['name,telegram\nx,1', 'Header must include a `role` column.'],
  ])('refuses a header without its columns: %j', (text, warning) => {
    const { rows, warnings } = parseUserCsv(text);
    expect(rows).toEqual([]);
    expect(warnings).toContain(warning);
  });

  it('refuses an oversized text before reading it', () => {
    const { rows, warnings } = parseUserCsv('x'.repeat(1_048_577));
    expect(rows).toEqual([]);
    expect(warnings).toHaveLength(1);
  });
});

describe('users and groups', () => {
  const users: UserRecord[] = [
    { name: 'alice', role: 'Admin', channel_bindings: { telegram: '555' } },
    { name: 'bob', role: 'user', channel_bindings: {} },
  ];

  it('filters by role in lower case and by name or binding value', () => {
    expect(filterUsers(users, '', 'admin').map((user) => user.name)).toEqual(['alice']);
    expect(filterUsers(users, ' 55 ', 'all').map((user) => user.name)).toEqual(['alice']);
    expect(filterUsers(users, 'BO', 'all').map((user) => user.name)).toEqual(['bob']);
  });

  it('keeps only complete binding rows, the later of one platform winning', () => {
    expect(
      bindingsOf([
        { platform: 'telegram', id: '1' },
        { platform: 'slack', id: '  ' },
        { platform: 'telegram', id: ' 2 ' },
      ]),
    ).toEqual({ telegram: '2' });
  });

  it('colours roles and finds groups by any of their texts', () => {
    expect(['OWNER', 'admin', 'viewer', 'other', undefined].map(roleVariant)).toEqual(['error', 'warning', 'info', 'success', 'success']);
    const groups = [
      { name: 'oncall', description: 'Pager', members: ['alice'], roles: ['approver'] },
      { name: 'audit', members: [], roles: [] },
    ];
    expect(filterGroups(groups, 'pager').map((group) => group.name)).toEqual(['oncall']);
    expect(filterGroups(groups, 'ALICE').map((group) => group.name)).toEqual(['oncall']);
    expect(filterGroups(groups, 'approv').map((group) => group.name)).toEqual(['oncall']);
    expect(splitRoles(' approver, ,auditor ,')).toEqual(['approver', 'auditor']);
  });
});

describe('owner appearance', () => {
  const types = ['image/png', 'image/jpeg', 'image/gif', 'image/webp'];
  const limit = 2_097_152;
  it.each([
    ['a PNG at the limit', { type: 'image/png', size: limit }, null],
    ['a declared SVG', { type: 'image/svg+xml', size: 10 }, { key: 'users.identity.avatar_type_rejected' }],
    ['a file with no declared type', { type: '', size: 10 }, { key: 'users.identity.avatar_type_rejected' }],
    ['one byte over', { type: 'image/webp', size: limit + 1 }, { key: 'users.identity.avatar_too_large', size: '2.1', limit: '2' }],
    ['three megabytes', { type: 'image/jpeg', size: 3 * 1_048_576 }, { key: 'users.identity.avatar_too_large', size: '3.1', limit: '2' }],
  ])('judges an avatar file before sending it: %s', (_name, file, refusal) => {
    expect(avatarRefusal(file, types, limit)).toEqual(refusal);
  });

  it('sends the emoji only when its trimmed text changed, and cuts it at 32 characters, never inside one', () => {
    expect([emojiChange(' 🦊 ', '🦊'), emojiChange('🐻', '🦊'), emojiChange('  ', '🦊'), emojiChange('', null)]).toEqual([null, '🐻', '', null]);
    const long = '🦊'.repeat(40);
    expect(Array.from(clampEmoji(long))).toHaveLength(32);
    expect(clampEmoji('ab')).toBe('ab');
  });
});
