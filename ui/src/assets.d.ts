// Text files built into the script (licence texts): their content as a string.
declare module '*.txt' {
  const text: string;
  export default text;
}
