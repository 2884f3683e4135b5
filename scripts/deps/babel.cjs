/**
 * How the cycle check reads TypeScript: Babel strips the types, but type-only imports are kept as
 * imports (a type cycle ties modules together as much as a value cycle), and markup is dropped,
 * since only the import lines matter.
 */
function keepTypeImports() {
  return {
    visitor: {
      // Before the TypeScript preset sees the file, which drops type-only imports at its start.
      Program(program) {
        for (const statement of program.node.body) {
          if (statement.type === 'ImportDeclaration') {
            statement.importKind = 'value';
            for (const specifier of statement.specifiers) specifier.importKind = 'value';
          } else if ((statement.type === 'ExportNamedDeclaration' || statement.type === 'ExportAllDeclaration') && statement.source) {
            statement.exportKind = 'value';
          }
        }
      },
      'JSXElement|JSXFragment'(path) {
        path.replaceWith({ type: 'NullLiteral' });
      },
    },
  };
}

module.exports = {
  babelrc: false,
  configFile: false,
  plugins: [keepTypeImports],
  presets: [['@babel/preset-typescript', { onlyRemoveTypeImports: true }]],
};
