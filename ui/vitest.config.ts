import { defineConfig } from 'vitest/config';

export default defineConfig({
  // Licence texts are built into the script as strings; tests read them the same way.
  plugins: [{
    name: 'text-files',
    transform(code: string, id: string) {
      return id.endsWith('.txt') ? { code: `export default ${JSON.stringify(code)};`, map: null } : null;
    },
  }],
  test: {
    include: ['test/**/*.test.ts'],
    environment: 'node',
    restoreMocks: true,
    unstubGlobals: true,
  },
});
