export default {
  compilerOptions: {
    // Styles go to the external style sheet; nothing is injected at run time.
    css: 'external',
  },
};
