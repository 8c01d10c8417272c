import js from '@eslint/js';
import globals from 'globals';

export default [
  { ignores: ['build/**', 'node_modules/**', 'app/i18n/en.js'] },
  js.configs.recommended,
  {
    files: ['app/**/*.js'],
    languageOptions: {
      // 2025 for import attributes: the grader reads its unit table as JSON, in node and in the page.
      ecmaVersion: 2025, sourceType: 'module',
      globals: { ...globals.browser, __TEST__: 'readonly' },
    },
    rules: {
      'no-unused-vars': ['error', { args: 'none', caughtErrors: 'none' }],
      'no-empty': ['error', { allowEmptyCatch: true }],
    },
  },
  {
    files: ['app/core/theme-boot.js', 'app/core/i18n-load.js', 'app/core/desktop-bridge.js', 'app/reader/pdfjs-shim.js'],
    languageOptions: { sourceType: 'script' },
  },
  {
    files: ['**/*.mjs', 'tools/**/*.js', 'tests/**/*.js', 'bench/**/*.js'],
    languageOptions: { ecmaVersion: 2024, sourceType: 'module', globals: { ...globals.node, ...globals.browser } },
    rules: {
      'no-unused-vars': ['error', { args: 'none', caughtErrors: 'none' }],
      'no-empty': ['error', { allowEmptyCatch: true }],
    },
  },
];
