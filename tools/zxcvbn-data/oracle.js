#!/usr/bin/env node
// Runs the zxcvbn npm package on a list of passwords and writes the table of expected scores
// and feedback kinds that the estimator's agreement test reads. Development tool: the build and
// the tests never run it.
//
// Usage: node tools/zxcvbn-data/oracle.js <unpacked package folder> <passwords .txt> <output .tsv>
//
// The package takes the current year from the clock; the clock is pinned here so that the table
// does not change with the date it is generated on. The test pins the same year.
'use strict';

const fs = require('fs');
const path = require('path');

const REFERENCE_DATE = Date.UTC(2025, 5, 15, 12, 0, 0);  // 2025-06-15
const REFERENCE_YEAR = 2025;

const RealDate = Date;
global.Date = class extends RealDate {
    constructor(...args) {
        if (args.length === 0) super(REFERENCE_DATE);
        else super(...args);
    }
    static now() {
        return REFERENCE_DATE;
    }
};

// The package's feedback sentences and the kinds our estimator names them by.
const WARNINGS = {
    'This is a top-10 common password': 'topTen',
    'This is a top-100 common password': 'topHundred',
    'This is a very common password': 'common',
    'This is similar to a commonly used password': 'similarToCommon',
    'A word by itself is easy to guess': 'wordByItself',
    'Names and surnames by themselves are easy to guess': 'namesByThemselves',
    'Common names and surnames are easy to guess': 'commonNames',
    'Straight rows of keys are easy to guess': 'straightRow',
    'Short keyboard patterns are easy to guess': 'keyPattern',
    'Repeats like "aaa" are easy to guess': 'simpleRepeat',
    'Repeats like "abcabcabc" are only slightly harder to guess than "abc"': 'extendedRepeat',
    'Sequences like abc or 6543 are easy to guess': 'sequences',
    'Recent years are easy to guess': 'recentYears',
    'Dates are often easy to guess': 'dates',
};
const SUGGESTIONS = {
    'Use a few words, avoid common phrases': 'useWords',
    'No need for symbols, digits, or uppercase letters': 'noNeed',
    'Add another word or two. Uncommon words are better.': 'anotherWord',
    'Use a longer keyboard pattern with more turns': 'longerKeyboardPattern',
    'Avoid repeated words and characters': 'repeated',
    'Avoid sequences': 'sequences',
    'Avoid recent years': 'recentYears',
    'Avoid years that are associated with you': 'associatedYears',
    'Avoid dates and years that are associated with you': 'dates',
    "Capitalization doesn't help very much": 'capitalization',
    'All-uppercase is almost as easy to guess as all-lowercase': 'allUppercase',
    "Reversed words aren't much harder to guess": 'reverseWords',
    "Predictable substitutions like '@' instead of 'a' don't help very much": 'l33t',
};

function fail(message) {
    process.stderr.write(`oracle: ${message}\n`);
    process.exit(1);
}

function kind(table, text) {
    if (!(text in table)) fail(`unknown feedback text ${JSON.stringify(text)}`);
    return table[text];
}

function escape(text) {
    return text.replace(/\\/g, '\\\\').replace(/\t/g, '\\t').replace(/\n/g, '\\n').replace(/\r/g, '\\r');
}

function main() {
    const [packageDir, inputFile, outFile] = process.argv.slice(2);
    if (!packageDir || !inputFile || !outFile) fail('usage: oracle.js <package folder> <passwords .txt> <output .tsv>');
    const manifest = JSON.parse(fs.readFileSync(path.join(packageDir, 'package.json'), 'utf8'));
    if (manifest.name !== 'zxcvbn' || manifest.version !== '4.4.2') fail(`unexpected package ${manifest.version}`);
    const zxcvbn = require(path.resolve(packageDir, manifest.main));

    const out = [
        `# Expected results of zxcvbn ${manifest.version} (npm), computed by tools/zxcvbn-data/oracle.js with the`,
        `# reference year ${REFERENCE_YEAR}. Do not edit: run the script again.`,
        '# Columns: score, log10(guesses), warning kind or -, suggestion kinds (comma-separated) or -,',
        '# context words (|-separated) or -, password (\\\\, \\t, \\n and \\r escaped).',
    ];
    const seen = new Set();
    for (const line of fs.readFileSync(inputFile, 'utf8').split('\n')) {
        if (line.trim() === '' || line.startsWith('#')) continue;
        const entry = JSON.parse(line);
        const [password, context] = Array.isArray(entry) ? entry : [entry, []];
        const key = JSON.stringify([password, context]);
        if (seen.has(key)) fail(`repeated entry ${key}`);
        seen.add(key);
        for (const word of context) if (/[|\t\n\r]/.test(word) || word === '') fail(`unusable context word ${word}`);

        const result = zxcvbn(password, context);
        const warning = result.feedback.warning ? kind(WARNINGS, result.feedback.warning) : '-';
        const suggestions = result.feedback.suggestions.map((s) => kind(SUGGESTIONS, s)).join(',') || '-';
        out.push([
            result.score,
            result.guesses_log10.toFixed(4),
            warning,
            suggestions,
            context.length ? context.join('|') : '-',
            escape(password),
        ].join('\t'));
    }
    fs.writeFileSync(outFile, out.join('\n') + '\n');
    process.stderr.write(`oracle: ${seen.size} passwords\n`);
}

main();
