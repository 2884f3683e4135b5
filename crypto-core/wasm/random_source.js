// libsodium draws its random bytes through Module.getRandomValue. Its own probe looks for
// window/self or CommonJS require, neither of which an ES module in Node 20 has; Web Crypto is
// present in browsers and in Node alike.
if (Module['getRandomValue'] === undefined) {
  Module['getRandomValue'] = (function () {
    var word = new Uint32Array(1);
    return function () {
      globalThis.crypto.getRandomValues(word);
      return word[0] >>> 0;
    };
  })();
}
