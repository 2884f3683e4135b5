export interface EmojiCategory {
  id: string;
  label: string;
  icon: string;
  entries: string[];
}

const cells = (text: string) => text.split(' ');

/** The emoji drawer's categories, in this order. */
export const EMOJI_CATEGORIES: EmojiCategory[] = [
  {
    id: 'smileys',
    label: 'Smileys',
    icon: '😀',
    entries: cells(
      '😀 😃 😄 😁 😆 😅 🤣 😂 🙂 🙃 😉 😊 😇 🥰 😍 🤩 😘 😋 😛 😜 🤪 🤨 🧐 🤓 😎 🥳 😏 😒 😞 😔 😟 😕 🙁 😣 😖 😫 😩 🥺 😢 😭 😤 😠 😡 🤯 😳 🥵 🥶 😱 😨 😰 🤗 🤔 🤭 🤫 🤐 😴 🤒 🤕 🤢 🤧 😇 🤠 🤡 👻',
    ),
  },
  {
    id: 'gestures',
    label: 'Gesten',
    icon: '👍',
    entries: cells('👍 👎 👌 🤌 🤏 ✌️ 🤞 🤟 🤘 🤙 👋 🤚 🖐️ ✋ 👏 🙌 👐 🤲 🤝 🙏 💪 🫶 👀 🧠 🎉 🎊 🎈 🎁 🏆 🥇 🔥 ✨'),
  },
  {
    id: 'hearts',
    label: 'Herzen',
    icon: '❤️',
    entries: cells('❤️ 🧡 💛 💚 💙 💜 🖤 🤍 🤎 💔 ❤️‍🔥 💕 💞 💓 💗 💖 💘 💝 💯 ✅ ❌ ⚠️ ❓ ❗ 🔒 🔐 🛡️ 🔑 ⚡ 🌟 🌈 ☀️'),
  },
  {
    id: 'life',
    label: 'Alltag',
    icon: '☕',
    entries: cells('☕ 🍵 🍺 🍻 🥂 🍷 🍕 🍔 🍟 🍣 🍰 🎂 🍫 🍎 🚗 ✈️ 🚀 🏠 📱 💻 📷 🎧 🎵 🎬 📅 ⏰ 📌 📎 📝 💶 🌍 🐾'),
  },
];

/** The text after inserting an emoji at the caret (replacing a selection) and the new caret. */
export function insertAt(text: string, emoji: string, start: number, end: number): { text: string; caret: number } {
  return { text: text.slice(0, start) + emoji + text.slice(end), caret: start + emoji.length };
}
