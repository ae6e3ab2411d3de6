// Writes vocab.txt and cases.jsonl into the folder given first: the vocabulary, and for every case its text,
// settings and the ids that the reference tokenizer library gives. Also code_points.txt: what the library's
// normalisation and pre-tokenisation make of every code point, alone between two letters. Called by
// make-tokenizer-cases, which installs the library.
//
// The tokenizer is set up as the sentence model's own tokenizer.json sets it: BERT normalisation (clean
// text, ideographs set apart, accents stripped because it lower-cases), BERT pre-tokenisation, WordPiece
// with "##" and 100 characters per word, [CLS] text [SEP], truncation on the right, special pieces matched
// in the raw text. The model's vocabulary cannot be fetched here, so the vocabulary is one of our own, built
// to touch every rule: single characters of many scripts with their "##" forms, Spanish and English words
// and word endings, and a few pieces that make greedy matching fail where another cut would succeed.
'use strict';
const fs = require('fs');
const path = require('path');
const { Tokenizer } = require('tokenizers');

const [outDir, libraryVersion] = process.argv.slice(2);

// ---------------------------------------------------------------- vocabulary

function range(from, to) {
  const out = [];
  for (let c = from; c <= to; c++) out.push(String.fromCodePoint(c));
  return out;
}

const SPECIALS = ['[PAD]', '[UNK]', '[CLS]', '[SEP]', '[MASK]'];

const CHARS = [
  ...range(0x21, 0x7e), // ASCII punctuation and symbols, digits, both cases of letters
  ...'¡¢£¥§©«®°±²³´µ¶·¹º»¼½¾¿×÷ßæðøþđħıłœŋſǝəɛɔʃʒˈˌ'.split(''),
  ...'áàâäãåçéèêëíìîïñóòôöõúùûüýÿÁÉÍÓÚÑÜ'.split(''), // only the cased settings keep these
  ...range(0x3b1, 0x3c9), // Greek small letters, final sigma included
  ...range(0x430, 0x44f), 'ё', 'і', 'ї', 'є', 'ґ', // Cyrillic
  ...range(0x5d0, 0x5ea), // Hebrew
  ...range(0x627, 0x64a), // Arabic
  ...range(0x905, 0x939), // Devanagari
  ...range(0x3041, 0x3093), ...range(0x30a1, 0x30f3), 'ー', // kana
  ...range(0x1100, 0x1112), ...range(0x1161, 0x1175), ...range(0x11a8, 0x11c2), // Hangul jamo, as NFD gives them
  ...'一二三四五六七八九十百千万中国人大日本学生的是不了在有我他这文字语言书年月时上下小山水火木金土东西南北京都会社电话车子女男天地心手口目耳出入见来去说看好明白黑红'.split(''),
  ...'‐‑–—―‘’‚“”„†‡•…‰′″‹›€™№←→↑↓∀∂∃∅∈∑−√∞≈≠≤≥⌘♥★☆♪✓、。〈〉《》「」『』【】〜・！＂＃％＆（），．：；？＠［］｛｝～'.split(''),
  'ａ', 'ｂ', '０', '１', '😀', '👍', '🎉',
];

const WORDS = `
el la los las un una unos unas de del al a en con por para sin sobre entre hasta desde y o u e ni que
como cuando donde quien cual pero más menos muy ya no sí se lo le les me te nos su sus mi mis tu tus
es son fue ser estar está están era hay había tiene tienen hacer hace dijo puede pueden debe todo todos
toda todas otro otra otros este esta estos estas ese esa año años día días vez veces tiempo parte casa
mundo hola adiós gracias informe anual empresa contrato alquiler firmado madrid barcelona sevilla
receta tortilla patatas versión borrador copia documento documentos carpeta carpetas archivo archivos
texto página páginas capítulo resumen introducción conclusión tabla figura anexo cliente proveedor
factura importe total fecha firma nombre dirección teléfono correo ciudad país españa méxico canción
corazón nación información educación acción situación ejemplo trabajo grupo persona personas gobierno
the of and to in is was for on that with as by at from it be this are or an have not but had his her
which they you were their been has one all would there will can more if no out so said what up its
about into than them only other new some could time these two may first then do any like my now over
such our man me even most made after also did many before must through back years where much your way
well down should because each just those people how too little state good very make world still own
see men work long get here between both life being under never day same another know while last might
us great old year off come since against go came right used take three report annual company version
draft copy document documents folder file files page summary introduction table figure unable able
un ##able ##s ##es ##ed ##ing ##ly ##er ##ers ##est ##tion ##tions ##ness ##ment ##ments ##ful ##less
##ción ##ciones ##mente ##ado ##ada ##ados ##adas ##ando ##iendo ##ido ##ida ##ar ##er ##ir ##os ##as
##ía ##ían ##aba ##aban ##ista ##istas ##dad ##idad ##ismo ##ero ##era ##al ##ales ##ble ##bles
##n ##r ##t ##nd ##st ##th ##ll ##rr ##ch ##qu ##gu
Hola Madrid España El La The A Informe
α ##λφα βήτα ##ος λόγος мир ##ир привет москва ##ский
東京 日本語 中文 ひらがな カタカナ ##ます です
`.trim().split(/\s+/);

// Greedy longest-match traps: "ψω" then no "##ω" makes "ψωω" unknown although "ψ" + "##ωω" would cut it;
// the same with a three-piece word.
const TRAPS = ['ψω', '##ωω', 'zzq', 'zz', '##qy', 'qqqq', '##qqq'];
const NO_CONTINUATION = new Set(['ω', 'q']);

function buildVocab() {
  const tokens = ['[PAD]'];
  for (let i = 0; tokens.length < 100; i++) tokens.push(`[unused${i}]`);
  tokens.push('[UNK]', '[CLS]', '[SEP]', '[MASK]');
  for (let i = 99; i < 104; i++) tokens.push(`[unused${i}]`);
  const seen = new Set(tokens);
  const add = (t) => {
    if (!seen.has(t)) {
      seen.add(t);
      tokens.push(t);
    }
  };
  CHARS.forEach(add);
  CHARS.filter((c) => !NO_CONTINUATION.has(c)).forEach((c) => add('##' + c));
  WORDS.forEach(add);
  TRAPS.forEach(add);
  return tokens;
}

const vocabTokens = buildVocab();
const vocab = {};
vocabTokens.forEach((t, i) => {
  vocab[t] = i;
});

function tokenizerJson(lowercase, maxLength) {
  const special = (content) => ({
    id: vocab[content],
    content,
    single_word: false,
    lstrip: false,
    rstrip: false,
    normalized: false,
    special: true,
  });
  return {
    version: '1.0',
    truncation: { direction: 'Right', max_length: maxLength, strategy: 'LongestFirst', stride: 0 },
    padding: null,
    added_tokens: SPECIALS.map(special),
    normalizer: {
      type: 'BertNormalizer',
      clean_text: true,
      handle_chinese_chars: true,
      strip_accents: null,
      lowercase,
    },
    pre_tokenizer: { type: 'BertPreTokenizer' },
    post_processor: {
      type: 'TemplateProcessing',
      single: [
        { SpecialToken: { id: '[CLS]', type_id: 0 } },
        { Sequence: { id: 'A', type_id: 0 } },
        { SpecialToken: { id: '[SEP]', type_id: 0 } },
      ],
      pair: [
        { SpecialToken: { id: '[CLS]', type_id: 0 } },
        { Sequence: { id: 'A', type_id: 0 } },
        { SpecialToken: { id: '[SEP]', type_id: 0 } },
        { Sequence: { id: 'B', type_id: 1 } },
        { SpecialToken: { id: '[SEP]', type_id: 1 } },
      ],
      special_tokens: {
        '[CLS]': { id: '[CLS]', ids: [vocab['[CLS]']], tokens: ['[CLS]'] },
        '[SEP]': { id: '[SEP]', ids: [vocab['[SEP]']], tokens: ['[SEP]'] },
      },
    },
    decoder: { type: 'WordPiece', prefix: '##', cleanup: true },
    model: {
      type: 'WordPiece',
      unk_token: '[UNK]',
      continuing_subword_prefix: '##',
      max_input_chars_per_word: 100,
      vocab,
    },
  };
}

// ---------------------------------------------------------------- hard cases

const longText = (() => {
  const parts = [];
  for (let i = 0; i < 400; i++) {
    parts.push(['canción', 'Informe', 'año', 'Ñandú', 'naïve', 'ÉLITE', 'über', '東京', 'λόγος', '한국어', 'x\u0301y\u0327'][i % 11]);
    parts.push([' ', '\n', '\u00a0', ', ', '\t', '\u3000', '. '][i % 7]);
  }
  return parts.join('');
})();

// Each case is [name, text] or [name, text, max_lengths]; every case runs with lower-casing on and off.
const HARD = [
  ['empty', ''],
  ['only spaces', ' \t\n\r \u00a0\u3000 '],
  ['plain Spanish', 'El informe anual de la empresa'],
  ['upper case', 'HOLA MUNDO, Hola Mundo'],
  ['accents composed', 'canción corazón información niño pingüino'],
  ['accents decomposed', 'cancio\u0301n corazo\u0301n nin\u0303o pingu\u0308ino'],
  ['accents upper', 'ÁRBOL ÉLITE ÍNDICE ÓRGANO ÚLTIMO ÑANDÚ Ü'],
  ['several combining marks', 'a\u0301\u0302\u0303 e\u0327\u0301 o\u0308\u0304 q\u0323\u0307'],
  ['marks reordered by decomposition', 'a\u0301\u0323 a\u0323\u0301 \u1ea1\u0301 \u1ea5\u0323'],
  ['combining mark alone and first', '\u0301 \u0301hola \u0301'],
  ['enclosing and spacing marks', 'a\u20dd b\u0903 1\ufe0f\u20e3 \u0915\u093f'],
  ['marks newer than the tables', 'a\u1ac0b a\u1df9b a\u0898b a\u08d3b'],
  ['Greek', 'Λόγος ΛΌΓΟΣ λόγος ΟΔΥΣΣΕΥΣ άέήίόύώ ΐ'],
  ['final sigma', 'ΣΑΣ σας Σ ςΣ'],
  ['Cyrillic', 'Привет МИР Москва ёлка Ёлка йод Й'],
  ['Turkish dotted and dotless i', 'İstanbul İ ı I i İı'],
  ['German sharp s and ligatures', 'Straße STRASSE ẞ ﬁ ﬂ Œuvre Æther'],
  ['CJK ideographs', '中国人在东京学日本语。我是学生'],
  ['CJK mixed with Latin', 'abc中def 東京Tokyo 2024年3月'],
  ['CJK extensions', '\u3400\u4dbf \u{20000}\u{2a6df} \u{2a700}\u{2b740}\u{2b81f} \u{2b820}\u{2b91f}\u{2b920}\u{2ceaf} \u{2ceb0}\u{30000}'],
  ['CJK compatibility ideographs', '\uf900\ufa0e\ufaff \u{2f800}\u{2fa1d}'],
  ['kana', 'ひらがな カタカナ ｶﾀｶﾅ がぎぐ パピプ'],
  ['Hangul', '한국어 안녕하세요 ㄱㄴㄷ'],
  ['Arabic and Hebrew', 'مرحبا بالعالم שלום עולם مَرْحَبًا'],
  ['Devanagari', 'नमस्ते दुनिया हिन्दी'],
  ['Thai', 'สวัสดีครับ ภาษาไทย'],
  ['emoji', '😀 👍🏽 🎉🎉 ❤️ 🥺 🫠 ☺'],
  ['emoji sequences', '👩\u200d💻 👨\u200d👩\u200d👧 🏳️\u200d🌈 🇪🇸 #️⃣'],
  ['emoji glued to words', 'hola😀mundo fin👍'],
  ['control characters', 'a\u0001b\u0002c\u001bd\u007fe\u0080f\u009fg'],
  ['control white space', 'a\u000bb\u000cc\u0085d\u001ce\u001ff'],
  ['tabs and line breaks', 'uno\tdos\ntres\r\ncuatro\r\n\r\ncinco'],
  ['other white space', 'a\u00a0b\u1680c\u2000d\u2009e\u200af\u2028g\u2029h\u202fi\u205fj\u3000k'],
  ['format characters', 'a\u200bb\u200cc\u200dd\ufeffe\u00adf\u2060g\u202eh\u061ci'],
  ['format characters newer than the tables', 'a\u0890b\u08e2c\u{13430}d'],
  ['private use', 'a\ue000b\uf8ffc\u{f0000}d\u{10fffd}e'],
  ['NUL and replacement character', 'a\u0000b\ufffdc \ufffd \u0000'],
  ['unassigned code points', 'a\u0378b \u{e0080} \u{3fffe}'],
  ['noncharacters', 'a\ufdd0b\uffffc\u{1fffe}d'],
  ['ASCII punctuation', '!"#$%&\'()*+,-./:;<=>?@[\\]^_`{|}~'],
  ['ASCII symbols inside words', 'a$b a+b a<b a=b a>b a^b a`b a|b a~b 1+1=2 C++ e-mail a_b'],
  ['Spanish punctuation', '¿Qué tal? ¡Hola! «cita» —dijo— “comillas” ‘simples’ …'],
  ['Unicode punctuation', 'a‐b a–b a—b a‖b a†b a‰b a※b a‽b a⁂b a、b a。b a・b a〜b'],
  ['punctuation newer than the tables', 'a\u2e52b a\u2e5db a\u{11fff}b a\u{16fe2}b'],
  ['category changed since the tables', 'a\u166db a\u1734b a\u1885b a\u1886b a\ua9bdb a\u{111c9}b'],
  ['symbols that are not punctuation', 'a€b a©b a°b a±b a×b a→b a∑b a√b a♥b a™b'],
  ['full-width forms', 'ＡＢＣ ａｂｃ ０１２ ！？ （ｘ） ［ＳＥＰ］'],
  ['digits and numbers', '2024 3,14 1.000.000 ½ ² Ⅻ ٣ ३'],
  ['special tokens alone', '[CLS] [SEP] [PAD] [UNK] [MASK]'],
  ['special tokens glued to text', 'hola[SEP]mundo [CLS]inicio fin[SEP] a[MASK]b[PAD]c[UNK]d'],
  ['special tokens in other cases', '[cls] [Sep] [sep] [MASK [SEP [ SEP ] [mask]'],
  ['special tokens nested and doubled', '[[SEP]] [SEP][SEP] [[CLS]SEP] [SE[SEP]P]'],
  ['special tokens broken by cleaned characters', '[SE\u200bP] [CL\u0000S] [S\u0301EP] ［SEP］'],
  ['special tokens next to accents', 'é[SEP]\u0301 ñ[CLS]ü'],
  ['special token at the end', 'fin [SEP]'],
  ['greedy match that fails', 'ψωω zzqy qqqqqqq ψω zzq'],
  ['word of 99 characters', 'a'.repeat(99)],
  ['word of 100 characters', 'a'.repeat(100)],
  ['word of 101 characters', 'a'.repeat(101) + ' b'],
  ['word of 100 characters after normalisation', 'e\u0301'.repeat(100) + ' ' + 'e\u0301'.repeat(101)],
  ['long word of accented characters', 'á'.repeat(150)],
  ['long word split by punctuation', ('abc'.repeat(40) + '.').repeat(3)],
  ['long word of ideographs', '中'.repeat(150)],
  ['unknown characters inside a word', 'hola\u{1d11e}mundo x\u2603y'],
  ['word pieces', 'unable documents informes versiones canciones rápidamente trabajando'],
  ['truncated inside a word', 'informe ' + 'documentación '.repeat(10), [8, 16]],
  ['truncated at special tokens', '[SEP]'.repeat(20), [2, 3, 16]],
  ['long text', longText, [256, 16, 4096]],
  ['long text without spaces', 'x\u0301'.repeat(3000) + ' fin', [256, 4096]],
  ['long punctuation run', '.,;'.repeat(1500), [256, 4096]],
];
const DEFAULT_MAX_LENGTHS = [256, 16];

// ---------------------------------------------------------------- random cases

// A small seeded generator (mulberry32), so the cases are the same on every run.
function rng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
const random = rng(20261214);
const pick = (list) => list[Math.floor(random() * list.length)];
const between = (lo, hi) => lo + Math.floor(random() * (hi - lo + 1));
const fromRange = (lo, hi) => String.fromCodePoint(between(lo, hi));

const ASSIGNED = /^\P{Cn}$/u;
function anyCodePoint() {
  for (;;) {
    const c = between(0, 0x10ffff);
    if (c >= 0xd800 && c <= 0xdfff) continue;
    const s = String.fromCodePoint(c);
    if (ASSIGNED.test(s)) return s;
  }
}

// Every mark, and every punctuation, symbol, format character and space that node's Unicode tables know:
// their categories and ages decide how the tokenizer treats them.
function everyCodePoint(pattern) {
  const out = [];
  for (let c = 0; c <= 0x10ffff; c++) {
    if (c >= 0xd800 && c <= 0xdfff) continue;
    const s = String.fromCodePoint(c);
    if (pattern.test(s)) out.push(s);
  }
  return out;
}
const MARKS = everyCodePoint(/^\p{M}$/u);
const PUNCTUATION_AND_SYMBOLS = everyCodePoint(/^[\p{P}\p{S}\p{Cf}\p{Zs}]$/u);

const wordsOnly = WORDS.filter((w) => !w.startsWith('##'));
const PIECES = [
  () => pick(wordsOnly),
  () => pick(wordsOnly).toUpperCase(),
  () => {
    const w = pick(wordsOnly);
    return w[0].toUpperCase() + w.slice(1);
  },
  () => pick(wordsOnly) + pick(WORDS.filter((w) => w.startsWith('##'))).slice(2),
  () => pick(wordsOnly).normalize('NFD'),
  () => Array.from({ length: between(1, 8) }, () => fromRange(0x61, 0x7a)).join(''),
  () => pick([' ', ' ', ' ', '  ', '\t', '\n', '\r\n', '\u00a0', '\u3000', '\u2028', '\u000b', '\u000c', '\u0085', '\u2009']),
  () => pick(['\u0000', '\u0001', '\u001f', '\u007f', '\u009f', '\ufffd', '\u200b', '\u200d', '\ufeff', '\u00ad', '\ue000', '\u{f0000}']),
  () => fromRange(0x21, 0x7e),
  () => pick('¡¿«»—–…“”‘’·•、。「」！？（）'.split('')),
  () => fromRange(0x300, 0x36f),
  () => fromRange(0x1ab0, 0x1aff),
  () => fromRange(0x20d0, 0x20f0),
  () => fromRange(0xc0, 0x24f),
  () => fromRange(0x370, 0x3ff),
  () => fromRange(0x400, 0x4ff),
  () => fromRange(0x4e00, 0x9fff),
  () => pick(CHARS.filter((c) => /\p{Script=Han}/u.test(c))),
  () => fromRange(0x3040, 0x30ff),
  () => fromRange(0xac00, 0xd7a3),
  () => fromRange(0xff01, 0xff5e),
  () => fromRange(0x1f300, 0x1faff),
  () => pick(['\u200d', '\ufe0f', '\u{1f3fb}', '\u{1f3ff}', '\u20e3']),
  () => pick(['[CLS]', '[SEP]', '[PAD]', '[UNK]', '[MASK]', '[cls]', '[sep]', '[SEP', 'SEP]', '[', ']']),
  () => pick(CHARS),
  () => pick(TRAPS).replace('##', ''),
  // Words around the 100-character limit, rarer than the rest: they make long lines.
  () => (random() < 0.25 ? pick(['a', 'é', 'ab', '中']).repeat(between(90, 110)) : pick(wordsOnly)),
  () => fromRange(0x2b810, 0x2b930),
  anyCodePoint,
  anyCodePoint,
  () => pick(MARKS),
  () => pick(wordsOnly) + pick(MARKS) + pick(MARKS),
  () => pick(PUNCTUATION_AND_SYMBOLS),
];

function randomText() {
  // Mostly short texts, some long enough to be truncated at 256.
  const count = random() < 0.04 ? between(100, 250) : between(1, 25);
  let s = '';
  for (let i = 0; i < count; i++) s += pick(PIECES)();
  return s;
}

const RANDOM_COUNT = 3000;
const randomCases = [];
for (let i = 0; i < RANDOM_COUNT; i++) {
  const text = randomText();
  const maxLength = i % 50 === 49 ? pick([2, 3, 5]) : i % 5 === 4 ? 16 : 256;
  randomCases.push({ name: `random ${i}`, lowercase: i % 10 !== 9, max_length: maxLength, text });
}

// ---------------------------------------------------------------- run the library

const tokenizers = new Map();
function tokenizerFor(lowercase, maxLength) {
  const key = `${lowercase}/${maxLength}`;
  if (!tokenizers.has(key)) tokenizers.set(key, Tokenizer.fromString(JSON.stringify(tokenizerJson(lowercase, maxLength))));
  return tokenizers.get(key);
}

// JSON with every invisible character escaped (controls, format characters, unusual spaces, line and
// paragraph separators), so that the file reads the same in any editor and splits into lines only at "\n".
function caseLine(c) {
  return JSON.stringify(c).replace(/(?! )[\p{C}\p{Z}]/gu, (ch) =>
    Array.from(ch.split(''), (u) => '\\u' + u.charCodeAt(0).toString(16).padStart(4, '0')).join(''),
  );
}

// The decomposition of a precomposed Hangul syllable into its jamo, by the Unicode standard's arithmetic.
function hangulJamo(c) {
  const s = c - 0xac00;
  if (s < 0 || s >= 11172) return null;
  const jamo = [0x1100 + Math.floor(s / 588), 0x1161 + Math.floor((s % 588) / 28)];
  if (s % 28 !== 0) jamo.push(0x11a7 + (s % 28));
  return String.fromCodePoint(...jamo);
}

// What the library makes of "a" + c + "b" for every code point c, with lower-casing on and off, one class a
// code point: K kept inside the word as it is, D dropped, S a space, P a word of its own (punctuation, an
// ideograph), H a Hangul syllable cut into its jamo; otherwise m when it becomes other characters inside the
// word, written out ("m c1 61": Á is a), or M for other words, written out ("M 37e 61 3b 62": a, ;, b).
// Runs of one class are one line, "K 61 7a". Characters are written as hexadecimal code points, joined
// with dots inside a word.
function codePointLines() {
  const lines = [
    '# What the reference tokenizer library makes of "a" + c + "b" for every code point c, written by',
    '# scripts/make-tokenizer-cases: K kept as it is, D dropped, S a space, P a word of its own, H cut into',
    '# Hangul jamo, m other characters inside the word, M other words.',
  ];
  const hex = (c) => c.toString(16);
  for (const lowercase of [true, false]) {
    const t = tokenizerFor(lowercase, 256);
    const normalizer = t.getNormalizer();
    const preTokenizer = t.getPreTokenizer();
    let run = null;
    const flush = () => {
      if (run) lines.push(`${lowercase ? 'lower' : 'cased'} ${run.cls} ${hex(run.first)} ${hex(run.last)}`);
      run = null;
    };
    for (let c = 0; c <= 0x10ffff; c++) {
      if (c >= 0xd800 && c <= 0xdfff) continue;
      const ch = String.fromCodePoint(c);
      const words = preTokenizer.preTokenizeString(normalizer.normalizeString('a' + ch + 'b')).map((w) => w[0]);
      const same = (...expected) => words.length === expected.length && words.every((w, i) => w === expected[i]);
      let cls = 'M';
      if (same('a' + ch + 'b')) cls = 'K';
      else if (same('ab')) cls = 'D';
      else if (same('a', 'b')) cls = 'S';
      else if (same('a', ch, 'b')) cls = 'P';
      else if (hangulJamo(c) !== null && same('a' + hangulJamo(c) + 'b')) cls = 'H';
      const spell = (w) => Array.from(w, (x) => hex(x.codePointAt(0))).join('.');
      if (cls === 'M') {
        flush();
        const inside = words.length === 1 && words[0].startsWith('a') && words[0].endsWith('b') && words[0].length > 2;
        lines.push(
          `${lowercase ? 'lower' : 'cased'} ${inside ? 'm' : 'M'} ${hex(c)} ` +
            (inside ? spell(words[0].slice(1, -1)) : words.map(spell).join(' ')),
        );
      } else if (run && run.cls === cls && (run.last === c - 1 || (run.last === 0xd7ff && c === 0xe000))) {
        run.last = c;
      } else {
        flush();
        run = { cls, first: c, last: c };
      }
    }
    flush();
  }
  return lines;
}

async function main() {
  const cases = [];
  for (const [name, text, maxLengths] of HARD) {
    for (const lowercase of [true, false]) {
      for (const maxLength of maxLengths || DEFAULT_MAX_LENGTHS) {
        cases.push({ name: `${name}${lowercase ? '' : ' (cased)'} at ${maxLength}`, lowercase, max_length: maxLength, text });
      }
    }
  }
  for (const c of randomCases) cases.push(c);
  for (const c of cases) {
    const encoding = await tokenizerFor(c.lowercase, c.max_length).encode(c.text);
    c.ids = encoding.getIds();
  }
  fs.writeFileSync(path.join(outDir, 'vocab.txt'), vocabTokens.join('\n') + '\n');
  // One case a line, so that a change to the cases shows as a readable diff.
  const header = { library: `tokenizers ${libraryVersion} (npm)`, node: process.version, vocab: 'vocab.txt' };
  const lines = [JSON.stringify(header), ...cases.map(caseLine)];
  fs.writeFileSync(path.join(outDir, 'cases.jsonl'), lines.join('\n') + '\n');
  fs.writeFileSync(path.join(outDir, 'code_points.txt'), codePointLines().join('\n') + '\n');
  console.log(`make-tokenizer-cases: ${vocabTokens.length} pieces, ${cases.length} cases written to ${outDir}`);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
