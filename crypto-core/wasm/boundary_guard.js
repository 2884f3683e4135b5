// A failing boundary call throws its bare message from inside wasm. With wasm exception handling
// that JS exception still runs the C++ destructors, but it leaves the C stack pointer where the
// outermost frames had moved it, so every boundary operation is wrapped to put it back. The
// operations are whatever embind registered while the runtime started: free functions, and for
// classes the constructor, the static functions and the methods.
(function () {
  var before = new Set(Object.keys(Module));

  function guarded(call) {
    return function () {
      var stack = stackSave();
      try {
        return call.apply(this, arguments);
      } catch (failure) {
        stackRestore(stack);
        throw failure;
      }
    };
  }

  function guardMethods(target) {
    Object.getOwnPropertyNames(target).forEach(function (name) {
      var descriptor = Object.getOwnPropertyDescriptor(target, name);
      if (name !== 'constructor' && typeof descriptor.value === 'function') {
        target[name] = guarded(descriptor.value);
      }
    });
  }

  function guardClass(Class) {
    var construct = guarded(function (args) {
      return Reflect.construct(Class, args);
    });
    var Guarded = function () {
      return construct(arguments);
    };
    Guarded.prototype = Class.prototype;
    guardMethods(Class.prototype);
    Object.getOwnPropertyNames(Class).forEach(function (name) {
      if (typeof Class[name] === 'function' && name !== 'prototype') Guarded[name] = guarded(Class[name]);
    });
    return Guarded;
  }

  addOnPostRun(function () {
    Object.keys(Module).forEach(function (name) {
      var value = Module[name];
      if (before.has(name) || typeof value !== 'function' || name.charAt(0) === '_' || name.startsWith('dynCall')) return;
      var isClass = value.prototype && Object.getOwnPropertyNames(value.prototype).length > 1;
      Module[name] = isClass ? guardClass(value) : guarded(value);
    });
  });
})();
