/** Module rules of the TypeScript side, checked by scripts/suites/25-deps.sh (tests may reach any part). */
module.exports = {
  forbidden: [
    {
      name: 'no-circular',
      severity: 'error',
      comment: 'Modules depend on each other in one direction; a module that needs a call back declares an interface for it.',
      from: {},
      to: { circular: true },
    },
    {
      name: 'logic-without-views',
      severity: 'error',
      comment: 'Session, features, state, relay and storage run without a DOM; only views (and the entry) import views.',
      from: { path: '^(app|relay|storage|calls)/', pathNot: ['^app/(views/|main\\.tsx$)', '\\.test\\.tsx?$'] },
      to: { path: '^app/views/' },
    },
    {
      name: 'state-below-features',
      severity: 'error',
      comment: 'AppState and its helpers are what every part shares; they import no part above them.',
      from: { path: '^app/state/', pathNot: '\\.test\\.tsx?$' },
      to: { path: '^app/(session|settings|messaging|views)/' },
    },
    {
      name: 'messaging-through-its-host',
      severity: 'error',
      comment: 'Messaging reaches the session only through the MessagingHost interface the session provides.',
      from: { path: '^app/messaging/', pathNot: '\\.test\\.tsx?$' },
      to: { path: '^app/(session|settings)/' },
    },
  ],
  options: {
    doNotFollow: { path: 'node_modules' },
    exclude: { path: '(^|/)node_modules/|^build/' },
    tsPreCompilationDeps: true,
    // Babel reads the TypeScript (TypeScript 7 offers no compiler API to the cruiser); the installed
    // @swc/core is what makes the cruiser take .ts and .tsx files in at all.
    babelConfig: { fileName: 'scripts/deps/babel.cjs' },
    enhancedResolveOptions: { extensions: ['.ts', '.tsx', '.js', '.mjs'] },
  },
};
